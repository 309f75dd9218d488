// Cross-checks our digest against OpenSSL's on random buffers, fed whole and in random pieces.
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <vector>

#include "MD5Api.h"
#include "MD5Core.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // OpenSSL's one-shot MD5()

namespace {

std::vector<std::uint8_t> Reference(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(MD5_DIGEST_LENGTH);
  MD5(data.data(), data.size(), out.data());
  return out;
}

TEST(Md5OpenSsl, RandomBuffersWholeAndInPieces) {
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 3000; ++round) {
    // Mostly short buffers around block sizes, now and then a long one.
    std::size_t length = round % 100 == 0 ? rng() % 20000 : rng() % 300;
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(rng));
    const std::vector<std::uint8_t> expected = Reference(data);

    md5::DigestBytes whole;
    md5::BufferDigest(data.data(), static_cast<std::uint32_t>(data.size()), whole);
    ASSERT_EQ(std::memcmp(whole.bytes, expected.data(), 16), 0) << "length " << length;

    md5::DigestContext context;
    md5::DigestStart(context);
    std::size_t at = 0;
    while (at < data.size()) {
      std::size_t n = rng() % 4 == 0 ? 0 : rng() % 150;
      if (n > data.size() - at) n = data.size() - at;
      md5::DigestFeed(context, data.data() + at, static_cast<std::uint32_t>(n));
      at += n;
    }
    md5::DigestFeed(context, data.data() + at, 0);
    md5::DigestBytes pieces;
    md5::DigestFinish(context, pieces);
    ASSERT_EQ(std::memcmp(pieces.bytes, expected.data(), 16), 0) << "length " << length;
  }
}

}  // namespace
