// Combination tokens: the only form in which dial values and secret digits are ever compared.
#pragma once

#include <string>

namespace padlock {

// The token of an integer: the MD5 of its decimal text, with the digest's eight byte pairs taken
// in reverse order. Always 32 lowercase hexadecimal characters.
std::string MakeToken(int value);
// The same, made in the variable that it updates: the digest's text and the text of its swapped
// pairs pass through `token` on the way, and the token itself ends there.
void MakeToken(int value, std::string& token);

}  // namespace padlock
