// The window description: a readable text that lists a form's components, their properties and
// the names of the handlers bound to their events. Plain C++: no platform headers.
//
// Text form (UTF-8):
// clang-format off
//   object Form1: TForm1            a component: its name and class; children nest inside
//     Left = 200                    integer, -2147483648..2147483647
//     Caption = 'Vortel by Tolvi'   string; '' inside stands for one quote
//     Font.Style = [fsBold]         set of identifiers (may be empty: [])
//     Transparent = True            identifier (True/False, enumeration values like bsNone or
//                                   clOlive)
//     Items.Strings = ('0' '1')     list of strings (may span lines)
//     Picture = png 'closed.png'    picture: a PNG file by name, carried inside the compiled form
//     OnClick = aClick              identifier: a handler, bound by name when the form is created
//   end
// clang-format on
// Blank lines and lines whose first non-blank characters are // are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

struct Value {
  enum class Kind { Integer, String, Identifier, Set, StringList, Picture };
  Kind kind = Kind::Integer;
  std::int64_t integer = 0;         // Integer
  std::string text;                 // String, Identifier, Picture (the picture's name)
  std::vector<std::string> items;   // Set (identifiers), StringList (strings)
  std::vector<std::uint8_t> bytes;  // Picture: the PNG file's bytes, once resolved
};

struct Property {
  std::string name;  // may be dotted: Font.Name
  Value value;
  int line = 0;
};

struct ObjectDesc {
  std::string name;
  std::string class_name;
  int line = 0;
  std::vector<Property> properties;  // in text order
  std::vector<ObjectDesc> children;  // in text order = creation order
};

struct DescriptionError {
  int line = 0;  // 1-based line of the text; 0 when the error is not tied to a line
  std::string message;
};

// Structural equality: same names, classes, lines, properties and values, children in the same
// order.
inline bool operator==(const Value& a, const Value& b) {
  return a.kind == b.kind && a.integer == b.integer && a.text == b.text && a.items == b.items &&
         a.bytes == b.bytes;
}
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }
inline bool operator==(const Property& a, const Property& b) {
  return a.name == b.name && a.line == b.line && a.value == b.value;
}
inline bool operator!=(const Property& a, const Property& b) { return !(a == b); }
inline bool operator==(const ObjectDesc& a, const ObjectDesc& b) {
  return a.name == b.name && a.class_name == b.class_name && a.line == b.line &&
         a.properties == b.properties && a.children == b.children;
}
inline bool operator!=(const ObjectDesc& a, const ObjectDesc& b) { return !(a == b); }

}  // namespace forms
