#include "Token.h"

#include "MD5Api.h"

namespace padlock {

std::string MakeToken(int value) {
  std::string token = std::to_string(value);
  token = md5::TextDigestHex(token);
  md5::DigestBytes first;
  md5::DigestBytes second;
  md5::HexToDigest(token, first);
  md5::SwapDigestPairs(first, second);
  token = md5::DigestToHex(second);
  md5::HexToDigest(token, first);
  md5::ReverseDigest(first, second);
  token = md5::DigestToHex(second);
  return token;
}

}  // namespace padlock
