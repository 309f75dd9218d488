// The compiled window description: the text together with the PNG files it names, in one block of
// bytes that the program carries as a resource and reads at start. Plain C++: no platform headers.
//
// Layout (all numbers unsigned 32-bit little-endian):
//   "FDSC"                      magic
//   version                     kCompiledVersion
//   text length, text           the description text, UTF-8, exactly as written
//   picture count               each picture named in the text, once, in order of first use
//   per picture:
//     name length, name         a plain file name (IsPlainPictureName)
//     data length, data         the file's bytes
// Nothing may follow the last picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Description.h"

namespace forms {

inline constexpr char kCompiledMagic[4] = {'F', 'D', 'S', 'C'};
inline constexpr std::uint32_t kCompiledVersion = 1;
inline constexpr std::size_t kMaxPictures = 256;
inline constexpr std::size_t kMaxPictureBytes = 16 << 20;

// Fills `bytes` with the named picture file's contents; false when it cannot.
using PictureLoader =
    std::function<bool(const std::string& name, std::vector<std::uint8_t>& bytes)>;

// Checks `text` by parsing it, loads every picture it names and returns the compiled block. On any
// fault returns an empty vector and sets `error` (a picture that cannot be loaded is named, with
// the line of its first use).
std::vector<std::uint8_t> CompileDescription(std::string_view text,
                                             const PictureLoader& load_picture,
                                             DescriptionError& error);

// Checks a compiled block strictly (magic, version, every length against the bytes present, each
// picture carried exactly when the text names it, nothing left over), parses its text into `root`
// and gives every Picture value its file's bytes. On any fault leaves `root` empty, sets `error`
// and returns false.
bool ReadCompiledDescription(const std::uint8_t* data, std::size_t size, ObjectDesc& root,
                             DescriptionError& error);

}  // namespace forms
