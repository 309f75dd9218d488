#include "MD5Api.h"

#include <cassert>

#include "TextToInt.h"

namespace md5 {
namespace {

constexpr char kHexAlphabet[] = "0123456789abcdef";

}  // namespace

void BufferDigest(const void* data, std::uint32_t length, DigestBytes& out) {
  DigestContext context;
  DigestStart(context);
  DigestFeed(context, data, length);
  DigestBytes digest;
  DigestFinish(context, digest);
  out = digest;
}

std::string TextDigestHex(std::string_view text) {
  DigestBytes digest;
  BufferDigest(text.data(), static_cast<std::uint32_t>(text.size()), digest);
  return DigestToHex(digest);
}

std::string DigestToHex(const DigestBytes& digest) {
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kHexAlphabet[digest.bytes[i] >> 4];
    hex[2 * i + 1] = kHexAlphabet[digest.bytes[i] & 0x0f];
  }
  return hex;
}

bool IsDigestHex(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void HexToDigest(std::string_view text, DigestBytes& out) {
  if (text.size() != 32) return;
  if (!IsDigestHex(text)) return;
  // Each byte goes through the text "$" and its two characters, high nibble first, and the
  // run-time's conversion; the test above lets only texts through that it converts.
  char pair[3] = {'$', 0, 0};
  for (int i = 0; i < 16; ++i) {
    pair[1] = text[2 * i];
    pair[2] = text[2 * i + 1];
    std::int32_t value = 0;
    [[maybe_unused]] const bool converted = TextToInt(std::string_view(pair, 3), value);
    assert(converted);
    out.bytes[i] = static_cast<std::uint8_t>(value);
  }
}

void ReverseDigest(const DigestBytes& in, DigestBytes& out) {
  assert(&in != &out);
  for (int k = 0; k < 16; ++k) out.bytes[k] = in.bytes[15 - k];
}

void SwapDigestPairs(const DigestBytes& in, DigestBytes& out) {
  assert(&in != &out);
  for (int j = 0; j < 8; ++j) {
    out.bytes[2 * j] = in.bytes[2 * j + 1];
    out.bytes[2 * j + 1] = in.bytes[2 * j];
  }
}

}  // namespace md5
