#include "TextToInt.h"

#include <array>

namespace md5 {
namespace {

// The value of every character as a digit: 0..15 for '0'..'9', 'a'..'f' and 'A'..'F', and 16,
// more than any base allows, for every other character.
constexpr std::array<std::uint8_t, 256> kDigitValue = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t& v : table) v = 16;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

}  // namespace

bool TextToInt(std::string_view text, std::int32_t& value) {
  const char* at = text.data();
  const char* const end = at + text.size();
  if (at == end) return false;
  const bool negative = *at == '-';
  if (negative || *at == '+') ++at;
  const bool hex = at != end && *at == '$';
  if (hex) ++at;
  if (at == end) return false;
  // The magnitude may reach 2^31 only for a negative number.
  const std::uint64_t limit = negative ? 0x80000000u : 0x7fffffffu;
  std::uint64_t magnitude = 0;
  if (hex) {
    do {
      const unsigned digit = kDigitValue[static_cast<unsigned char>(*at)];
      if (digit > 15) return false;
      magnitude = magnitude << 4 | digit;
      if (magnitude > limit) return false;
    } while (++at != end);
  } else {
    do {
      const unsigned digit = kDigitValue[static_cast<unsigned char>(*at)];
      if (digit > 9) return false;
      magnitude = magnitude * 10 + digit;
      if (magnitude > limit) return false;
    } while (++at != end);
  }
  const std::int64_t magnitude_signed = static_cast<std::int64_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? -magnitude_signed : magnitude_signed);
  return true;
}

}  // namespace md5
