// Combination tokens: the only form in which dial values and secret digits are ever compared.
#pragma once

#include <string>

namespace padlock {

// The token of an integer, made in the variable that it updates: the MD5 of its decimal text,
// with the digest's eight byte pairs taken in reverse order; always 32 lowercase hexadecimal
// characters. The digest's text and the text of its swapped pairs pass through `token` on the
// way, and the token itself ends there.
void MakeToken(int value, std::string& token);

// The same token as a new text. The program itself always makes tokens in place; this form is
// defined here, so that it is compiled only where it is used and the program carries no copy of it.
inline std::string MakeToken(int value) {
  std::string token;
  MakeToken(value, token);
  return token;
}

}  // namespace padlock
