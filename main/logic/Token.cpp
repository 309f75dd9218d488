#include "Token.h"

#include "MD5Api.h"

namespace padlock {

void MakeToken(int value, std::string& token) {
  const std::string text = std::to_string(value);
  token = md5::TextDigestHex(text);
  md5::DigestBytes first;
  md5::DigestBytes second;
  md5::HexToDigest(token, first);
  md5::SwapDigestPairs(first, second);
  token = md5::DigestToHex(second);
  md5::HexToDigest(token, first);
  md5::ReverseDigest(first, second);
  token = md5::DigestToHex(second);
}

}  // namespace padlock
