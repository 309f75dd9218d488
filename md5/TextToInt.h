// The run-time's text-to-integer conversion, as the digest helpers use it.
#pragma once

#include <cstdint>
#include <string_view>

namespace md5 {

// Reads a whole text as a signed 32-bit integer: an optional sign '+' or '-', then either decimal
// digits or a '$' followed by hexadecimal digits in either case ("$7f" is 127, "-$10" is -16).
// Returns false, leaving value as it was, for any other text (empty, blanks, a lone sign or '$',
// a stray character) and for a number outside the 32-bit range.
bool TextToInt(std::string_view text, std::int32_t& value);

}  // namespace md5
