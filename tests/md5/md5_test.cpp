#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MD5Api.h"
#include "MD5Core.h"

namespace {

using md5::DigestBytes;

std::string Md5Hex(const std::string& s) { return md5::TextDigestHex(s); }

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << '"' << c.text << '"';
}

// Lengths around the padding boundary: 55 still fits the length into the last block, 56..63 need
// one more block; 64 and 128 are whole blocks.
TEST(Md5, PaddingBoundaries) {
  struct Case {
    std::size_t length;
    const char* hex;  // MD5 of that many 'a' bytes
  };
  const Case cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e"},   {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},  {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
      {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Hex(std::string(c.length, 'a')), c.hex) << c.length << " bytes";
  }
}

TEST(Md5, FeedingInPiecesEqualsOneFeed) {
  std::string message;
  for (int i = 0; i < 300; ++i) message.push_back(static_cast<char>(i * 7 + 3));
  const std::string whole = Md5Hex(message);

  // Piece sizes cycle through empty pieces, pieces inside a block and pieces spanning blocks.
  const std::uint32_t pieces[] = {0, 1, 0, 63, 64, 0, 5, 65, 2, 128};
  md5::DigestContext context;
  md5::DigestStart(context);
  std::size_t at = 0;
  for (std::size_t i = 0; at < message.size(); ++i) {
    std::uint32_t n = pieces[i % (sizeof pieces / sizeof pieces[0])];
    if (n > message.size() - at) n = static_cast<std::uint32_t>(message.size() - at);
    md5::DigestFeed(context, message.data() + at, n);
    at += n;
  }
  DigestBytes digest;
  md5::DigestFinish(context, digest);
  EXPECT_EQ(md5::DigestToHex(digest), whole);
}

TEST(Md5, CountCarriesIntoHighWord) {
  md5::DigestContext context;
  md5::DigestStart(context);
  context.count[0] = 0xffffffc0u;  // 64 bytes short of wrapping, block empty
  const std::uint8_t block[64] = {};
  md5::DigestFeed(context, block, 64);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 1u);
  md5::DigestFeed(context, block, 10);
  EXPECT_EQ(context.count[0], 10u);
  EXPECT_EQ(context.count[1], 1u);
}

TEST(Md5, FinishZeroesTheWholeContext) {
  md5::DigestContext context;
  std::memset(&context, 0x5a, sizeof context);
  md5::DigestStart(context);
  const char text[] = "some bytes that stay in the block";
  md5::DigestFeed(context, text, sizeof text - 1);
  DigestBytes digest;
  md5::DigestFinish(context, digest);

  md5::DigestContext zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);

  // The context can be used again after a new start.
  md5::DigestStart(context);
  md5::DigestFeed(context, "abc", 3);
  md5::DigestFinish(context, digest);
  EXPECT_EQ(md5::DigestToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, StartLeavesTheBlockBytes) {
  md5::DigestContext context;
  std::memset(context.block, 0x77, sizeof context.block);
  md5::DigestStart(context);
  EXPECT_EQ(context.block[0], 0x77);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 0u);
  EXPECT_EQ(context.state[0], 0x67452301u);
  EXPECT_EQ(context.state[3], 0x10325476u);
}

DigestBytes Counting() {
  DigestBytes d;
  for (int i = 0; i < 16; ++i) d.bytes[i] = static_cast<std::uint8_t>(i);
  return d;
}

TEST(Md5Hex, RoundTripAndLowercase) {
  const DigestBytes d = Counting();
  EXPECT_EQ(md5::DigestToHex(d), "000102030405060708090a0b0c0d0e0f");

  DigestBytes all;
  for (int i = 0; i < 16; ++i) all.bytes[i] = static_cast<std::uint8_t>(0xf0 + i * 17);
  const std::string hex = md5::DigestToHex(all);
  EXPECT_TRUE(md5::IsDigestHex(hex));
  for (char c : hex) EXPECT_FALSE(c >= 'A' && c <= 'F');
  DigestBytes back{};
  md5::HexToDigest(hex, back);
  EXPECT_EQ(std::memcmp(back.bytes, all.bytes, 16), 0);
}

TEST(Md5Hex, RejectedTextsLeaveTheOutputUntouched) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  const std::string rejected[] = {
      "",
      "0123456789ABCDEF0123456789ABCDEF",   // upper case
      "0123456789abcdef0123456789abcde",    // 31 characters
      "0123456789abcdef0123456789abcdef0",  // 33 characters
      "0123456789abcdef0123456789abcdeg",   // not hex
      " 123456789abcdef0123456789abcdef",   // blank
      "-123456789abcdef0123456789abcdef",   // sign
      std::string("0123456789abcdef\0"
                  "123456789abcdef",
                  32),
  };
  EXPECT_TRUE(md5::IsDigestHex(good));
  for (const std::string& text : rejected) {
    EXPECT_FALSE(md5::IsDigestHex(text)) << '"' << text << '"';
    DigestBytes out = Counting();
    md5::HexToDigest(text, out);
    const DigestBytes expected = Counting();
    EXPECT_EQ(std::memcmp(out.bytes, expected.bytes, 16), 0) << '"' << text << '"';
  }
}

TEST(Md5Bytes, Rearrangements) {
  const DigestBytes in = Counting();
  DigestBytes out;
  md5::ReverseDigest(in, out);
  EXPECT_EQ(md5::DigestToHex(out), "0f0e0d0c0b0a09080706050403020100");
  md5::SwapDigestPairs(in, out);
  EXPECT_EQ(md5::DigestToHex(out), "010003020504070609080b0a0d0c0f0e");
}

}  // namespace
