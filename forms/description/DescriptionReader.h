// Reads the text form of a window description (see Description.h) into its tree of objects.
// Plain C++: no platform headers. Any input is safe: malformed text is rejected with the line and a
// message naming the fault, and the limits below bound the work and the memory spent on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Description.h"

namespace forms {

inline constexpr std::size_t kMaxDescriptionBytes = 1 << 20;  // the whole text
inline constexpr std::size_t kMaxLineBytes = 4096;            // one line, without its line break
inline constexpr int kMaxNesting = 32;                        // objects inside objects, root = 1
inline constexpr int kMaxObjects = 1024;
inline constexpr int kMaxProperties = 16384;  // over the whole tree
inline constexpr int kMaxItems = 16384;       // set members and list strings, over the whole tree
inline constexpr std::size_t kMaxPictureNameBytes = 255;

// Parses `text`. On success fills `root` with the one top-level object and returns true; otherwise
// leaves `root` empty, sets `error` (its line is 1-based, 0 when the fault is not on one line) and
// returns false. Picture values carry their file name in `text`; their `bytes` stay empty.
bool ParseDescription(std::string_view text, ObjectDesc& root, DescriptionError& error);

// A picture name is a plain file name: 1..255 characters out of A-Z a-z 0-9 . _ -, not starting
// with a dot. It names a file in one folder, never a path.
bool IsPlainPictureName(std::string_view name);

// "line 12: unterminated string ..." (or just the message when the error has no line).
std::string DescribeError(const DescriptionError& error);

}  // namespace forms
