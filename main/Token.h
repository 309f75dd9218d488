// Combination tokens: the only form in which dial values and secret digits are ever compared.
#pragma once

#include <string>

namespace padlock {

// The token of an integer: the MD5 of its decimal text, with the digest's eight byte pairs taken
// in reverse order. Always 32 lowercase hexadecimal characters.
std::string MakeToken(int value);

}  // namespace padlock
