// MD5 message digest (RFC 1321): the running context and its four operations.
#pragma once

#include <cstdint>

namespace md5 {

// The 16 bytes of a digest: state words A, B, C, D, each least significant byte first.
struct DigestBytes {
  std::uint8_t bytes[16];
};

// Running state of one digest computation. A plain record owned by its caller.
struct DigestContext {
  std::uint32_t state[4];  // A, B, C, D
  std::uint32_t count[2];  // bytes fed so far: low word, high word
  std::uint8_t block[64];  // bytes of the current incomplete block; count mod 64 of them are used
};

// Resets the state words and the count. The block bytes are left alone: the count marks it empty.
void DigestStart(DigestContext& context);

// Adds length bytes to the digest. Any number of calls; a length of 0 changes nothing.
void DigestFeed(DigestContext& context, const void* data, std::uint32_t length);

// Pads, writes the 16 digest bytes and then zeroes every field of the context.
void DigestFinish(DigestContext& context, DigestBytes& out);

// The compression function: folds one 64-byte block into the four state words.
void DigestBlock(std::uint32_t state[4], const std::uint8_t block[64]);

}  // namespace md5
