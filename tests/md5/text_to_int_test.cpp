#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "MD5Api.h"
#include "TextToInt.h"

namespace {

TEST(TextToInt, ReadsDecimalAndDollarHexTexts) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"-1", -1},
      {"+42", 42},
      {"007", 7},
      {"$0", 0},
      {"$7f", 127},
      {"$7F", 127},
      {"$ff", 255},
      {"$a0", 160},
      {"-$10", -16},
      {"$7fffffff", 2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-$80000000", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    std::int32_t value = 12345;
    EXPECT_TRUE(md5::TextToInt(c.text, value)) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(TextToInt, RefusesOtherTextsAndLeavesTheValue) {
  const char* const refused[] = {
      "",    "-",         "+",          "$",           "-$",          "$$1",        " 1",
      "1 ",  "1a",        "a",          "$g0",         "0x10",        "--1",        "$-1",
      "1.5", "$80000000", "2147483648", "-2147483649", "99999999999", "$100000000",
  };
  for (const char* text : refused) {
    std::int32_t value = 12345;
    EXPECT_FALSE(md5::TextToInt(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, 12345) << '"' << text << '"';
  }
  std::int32_t value = 12345;
  EXPECT_FALSE(md5::TextToInt(std::string("$1\0", 3), value)) << "a NUL is a stray character";
  EXPECT_EQ(value, 12345);
}

// Every byte value 0..255, each in one of the sixteen positions, comes back from its two
// hexadecimal characters.
TEST(TextToInt, HexToDigestGivesBackEveryByteValue) {
  for (int first = 0; first < 256; first += 16) {
    md5::DigestBytes digest;
    for (int i = 0; i < 16; ++i)
      digest.bytes[i] = static_cast<std::uint8_t>((first + 17 * i) % 256);
    const std::string hex = md5::DigestToHex(digest);
    md5::DigestBytes back{};
    md5::HexToDigest(hex, back);
    EXPECT_EQ(std::memcmp(back.bytes, digest.bytes, 16), 0) << hex;
  }
}

}  // namespace
