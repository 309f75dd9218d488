// Digests of buffers and texts, and the hexadecimal and byte-order conversions around them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "MD5Core.h"

namespace md5 {

// The MD5 of length bytes at data.
void BufferDigest(const void* data, std::uint32_t length, DigestBytes& out);

// The MD5 of the text's bytes (no terminator), as 32 lowercase hexadecimal characters.
std::string TextDigestHex(std::string_view text);

// 32 lowercase hexadecimal characters, two per byte, high nibble first.
std::string DigestToHex(const DigestBytes& digest);

// True when the text is exactly 32 characters of '0'..'9' and 'a'..'f'.
bool IsDigestHex(std::string_view text);

// The inverse of DigestToHex. A text that IsDigestHex rejects leaves out untouched.
void HexToDigest(std::string_view text, DigestBytes& out);

// out[k] = in[15 - k]. in and out must be different buffers.
void ReverseDigest(const DigestBytes& in, DigestBytes& out);

// Swaps the bytes of each pair: out[2j] = in[2j + 1], out[2j + 1] = in[2j]. in and out must be
// different buffers.
void SwapDigestPairs(const DigestBytes& in, DigestBytes& out);

}  // namespace md5
