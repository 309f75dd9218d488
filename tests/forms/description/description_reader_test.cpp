#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescriptionReader.h"

namespace forms {
namespace {

using Kind = Value::Kind;

Value Int(std::int64_t n) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = n;
  return v;
}
Value Text(Kind kind, std::string text) {
  Value v;
  v.kind = kind;
  v.text = std::move(text);
  return v;
}
Value Items(Kind kind, std::vector<std::string> items) {
  Value v;
  v.kind = kind;
  v.items = std::move(items);
  return v;
}
Property Prop(std::string name, Value value, int line) { return {std::move(name), value, line}; }

// Every kind of value, nesting, comments, blank lines, free indentation and UTF-8 text.
const char kSample[] =
    "// the sample window\n"                   // 1
    "object Form1: TForm1\n"                   // 2
    "  Left = 200\n"                           // 3
    "  Top = -15\n"                            // 4
    "\n"                                       // 5
    "  Caption = 'Vortel by Tolvi'\n"          // 6
    "  Hint = 'l''\xC3\xA9t\xC3\xA9 ''x'''\n"  // 7
    "  Empty = ''\n"                           // 8
    "  Font.Style = [fsBold, fsItalic]\n"      // 9
    "  Anchors = []\n"                         // 10
    "  Transparent = True\n"                   // 11
    "  object Panel1: TPanel\n"                // 12
    "    Color = clOlive\n"                    // 13
    "    object image3d: TImage\n"             // 14
    "      Picture.Data = png 'closed.png'\n"  // 15
    "      OnClick = aClick\n"                 // 16
    "    end\n"                                // 17
    "\t\t// a comment inside\n"                // 18
    "  end\n"                                  // 19
    "  object cba: TComboBox\n"                // 20
    "    Items.Strings = (\n"                  // 21
    "      '0'\n"                              // 22
    "      // not an item\n"                   // 23
    "      '1' 'it''s'\n"                      // 24
    "      )\n"                                // 25
    "    Lines = ('a')\n"                      // 26
    "    Min = -2147483648\n"                  // 27
    "    Max = 2147483647\n"                   // 28
    "  end\n"                                  // 29
    "end\n";                                   // 30

ObjectDesc SampleTree() {
  ObjectDesc image{"image3d",
                   "TImage",
                   14,
                   {Prop("Picture.Data", Text(Kind::Picture, "closed.png"), 15),
                    Prop("OnClick", Text(Kind::Identifier, "aClick"), 16)},
                   {}};
  ObjectDesc panel{
      "Panel1", "TPanel", 12, {Prop("Color", Text(Kind::Identifier, "clOlive"), 13)}, {image}};
  ObjectDesc combo{"cba",
                   "TComboBox",
                   20,
                   {Prop("Items.Strings", Items(Kind::StringList, {"0", "1", "it's"}), 21),
                    Prop("Lines", Items(Kind::StringList, {"a"}), 26),
                    Prop("Min", Int(-2147483648LL), 27), Prop("Max", Int(2147483647), 28)},
                   {}};
  return ObjectDesc{"Form1",
                    "TForm1",
                    2,
                    {Prop("Left", Int(200), 3), Prop("Top", Int(-15), 4),
                     Prop("Caption", Text(Kind::String, "Vortel by Tolvi"), 6),
                     Prop("Hint", Text(Kind::String, "l'\xC3\xA9t\xC3\xA9 'x'"), 7),
                     Prop("Empty", Text(Kind::String, ""), 8),
                     Prop("Font.Style", Items(Kind::Set, {"fsBold", "fsItalic"}), 9),
                     Prop("Anchors", Items(Kind::Set, {}), 10),
                     Prop("Transparent", Text(Kind::Identifier, "True"), 11)},
                    {panel, combo}};
}

TEST(DescriptionReader, ReadsTheSampleIntoItsExactTree) {
  ObjectDesc root;
  DescriptionError error{7, "stale"};
  ASSERT_TRUE(ParseDescription(kSample, root, error)) << DescribeError(error);
  EXPECT_EQ(error.line, 0);
  EXPECT_EQ(error.message, "");
  const ObjectDesc expected = SampleTree();
  // Spelled out first so that a difference shows where it is; then the whole tree at once.
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].children.at(0).name, "image3d");
  EXPECT_EQ(root.children[1].properties.at(0).value.items,
            expected.children[1].properties[0].value.items);
  EXPECT_EQ(root.properties.at(3).value.text, "l'\xC3\xA9t\xC3\xA9 'x'");
  EXPECT_TRUE(root == expected);
}

// The same description in other layouts reads into the same tree.
TEST(DescriptionReader, LayoutDoesNotChangeTheTree) {
  const std::string sample = kSample;
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"CRLF line ends", replace_all(sample, "\n", "\r\n")},
      {"byte order mark", "\xEF\xBB\xBF" + sample},
      {"tabs for indentation", replace_all(sample, "  ", "\t")},
      {"tight punctuation",
       replace_all(replace_all(replace_all(sample, " = ", "="), ": ", ":"), ", ", ",")},
      {"loose punctuation", replace_all(replace_all(sample, " = ", "  =\t "), ": ", " : ")},
      {"no final line break", sample.substr(0, sample.size() - 1)},
  };
  const ObjectDesc expected = SampleTree();
  for (const auto& c : cases) {
    ObjectDesc root;
    DescriptionError error;
    ASSERT_TRUE(ParseDescription(c.text, root, error)) << c.what << ": " << DescribeError(error);
    EXPECT_TRUE(root == expected) << c.what;
  }
}

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "object O" + std::to_string(i) + ": T\n";
  return s + Repeat("end\n", depth);
}

std::string ManyObjects(int count) {
  std::string s = "object Root: T\n";
  for (int i = 1; i < count; ++i) s += "object C" + std::to_string(i) + ": T\nend\n";
  return s + "end\n";
}

std::string ManyProperties(int count) {
  std::string s = "object Root: T\n";
  for (int i = 0; i < count; ++i) s += "P" + std::to_string(i) + " = 1\n";
  return s + "end\n";
}

struct Malformed {
  const char* what;
  std::string text;
  int line;
  std::string message;  // a part of the message that names the fault
};

TEST(DescriptionReader, RejectsMalformedTextWithItsLineAndFault) {
  const std::string form = "object A: T\n";
  const Malformed cases[] = {
      {"empty input", "", 0, "empty"},
      {"only comments and blanks", "// x\n\n   \n", 0, "empty"},
      {"missing end", form + "  Left = 1\n", 1, "object 'A' is not closed: missing 'end'"},
      {"missing inner end", form + "object B: T\nobject C: T\nend\nend\n", 1, "'A' is not closed"},
      {"text after the last end", form + "end\n  Left = 1\n", 3,
       "unexpected 'Left' after the end of object 'A'"},
      {"second top-level object", form + "end\nobject B: T\nend\n", 3,
       "unexpected 'object' after the end of object 'A'"},
      {"end without object", "end\n", 1, "'end' without an open object"},
      {"property before any object", "Left = 1\n" + form + "end\n", 1,
       "property 'Left' outside any object"},
      {"bad token at line start", form + "  $x = 1\nend\n", 2, "unexpected '$x'"},
      {"NUL byte", form + std::string("\0x = 1\n", 7) + "end\n", 2, "unexpected '\\x00x'"},
      {"unterminated string", form + "  Left = 1\n  Caption = 'abc\nend\n", 3,
       "unterminated string: no closing quote after 'abc'"},
      {"string running onto the next line", form + "  Caption = 'a\n  b'\nend\n", 2,
       "unterminated string"},
      {"control character in string", form + "  Caption = 'a\x01z'\nend\n", 2,
       "control character '\\x01'"},
      {"invalid UTF-8 in string", form + "  Caption = 'a\xC3'\nend\n", 2, "not valid UTF-8"},
      {"overlong UTF-8 in string", form + "  Caption = '\xC0\xAF'\nend\n", 2, "not valid UTF-8"},
      {"duplicate component name, other branch, other case",
       form + "object B: T\nobject C: T\nend\nend\nobject b: T\nend\nend\n", 6,
       "duplicate component name 'b' (first used on line 2)"},
      {"component named like the root", form + "object A: T\nend\nend\n", 2,
       "duplicate component name 'A'"},
      {"duplicate property", form + "  Left = 1\n  left = 2\nend\n", 3,
       "duplicate property 'left' on object 'A'"},
      {"missing '='", form + "  Left 1\nend\n", 2, "expected '=' after 'Left', found '1'"},
      {"missing value", form + "  Left =\nend\n", 2, "missing value for 'Left'"},
      {"two values", form + "  Left = 1 2\nend\n", 2, "unexpected '2' after the value of 'Left'"},
      {"comment after a value", form + "  Left = 1 // x\nend\n", 2, "unexpected '//'"},
      {"bad value", form + "  Left = @5\nend\n", 2, "unexpected '@5' as the value of 'Left'"},
      {"dotted identifier value", form + "  Left = a.b\nend\n", 2, "unexpected '.b'"},
      {"integer over int32", form + "  Left = 2147483648\nend\n", 2,
       "integer '2147483648' is out of range"},
      {"integer under int32", form + "  Left = -2147483649\nend\n", 2,
       "integer '-2147483649' is out of range"},
      {"integer over int64", form + "  Left = 99999999999999999999999\nend\n", 2, "out of range"},
      {"lone minus", form + "  Left = -\nend\n", 2, "malformed integer '-'"},
      {"digits then letters", form + "  Left = 12ab\nend\n", 2, "malformed integer '12ab'"},
      {"decimal point", form + "  Left = 1.5\nend\n", 2, "malformed integer '1.5'"},
      {"unclosed set", form + "  S = [a, b\nend\n", 2, "set of 'S' is not closed: missing ']'"},
      {"set with trailing comma", form + "  S = [a,]\nend\n", 2,
       "expected an identifier in the set of 'S', found ']'"},
      {"set without comma", form + "  S = [a b]\nend\n", 2,
       "expected ',' or ']' in the set of 'S'"},
      {"set member twice", form + "  S = [a, a]\nend\n", 2, "'a' appears twice in the set of 'S'"},
      {"set of strings", form + "  S = ['a']\nend\n", 2, "expected an identifier in the set"},
      {"unclosed list", form + "  L = ('a'\n  'b'\n", 2, "list of 'L' is not closed"},
      {"number in list", form + "  L = ('a'\n  1)\nend\n", 3,
       "expected a string or ')' in the list of 'L', found '1)'"},
      {"end inside list", form + "  L = ('a'\nend\n", 3, "found 'end'"},
      {"text after list", form + "  L = ('a') x\nend\n", 2, "unexpected 'x' after the list of 'L'"},
      {"png without name", form + "  P = png\nend\n", 2,
       "expected a quoted file name after 'png' for 'P'"},
      {"picture path", form + "  P = png '../x.png'\nend\n", 2,
       "picture name '../x.png' is not a plain file name"},
      {"empty picture name", form + "  P = png ''\nend\n", 2, "picture name '' is not a plain"},
      {"object without name", "object : T\nend\n", 1, "expected a component name after 'object'"},
      {"object without colon", "object A T\nend\n", 1,
       "expected ':' after the component name 'A', found 'T'"},
      {"object without class", "object A:\nend\n", 1, "expected a class name after 'A:'"},
      {"text after class", "object A: T x\nend\n", 1, "unexpected 'x' after the class name 'T'"},
      {"text after end", form + "end x\n", 2, "unexpected 'x' after 'end'"},
      {"nesting too deep", Nested(kMaxNesting + 1), kMaxNesting + 1,
       "object 'O32' is nested too deeply"},
      {"line too long", form + "  Caption = '" + std::string(kMaxLineBytes, 'x') + "'\nend\n", 2,
       "line is 4110 bytes long"},
      {"too many objects", ManyObjects(kMaxObjects + 1), 2 * kMaxObjects, "too many objects"},
      {"too many properties", ManyProperties(kMaxProperties + 1), kMaxProperties + 2,
       "too many properties at 'P16384'"},
      {"too many list strings", form + "L = (\n" + Repeat("'x'\n", kMaxItems + 1) + ")\nend\n",
       kMaxItems + 3, "too many set members and list strings"},
      {"text too large", form + std::string(kMaxDescriptionBytes, '\n') + "end\n", 0,
       "at most 1048576 are accepted"},
  };
  for (const Malformed& c : cases) {
    ObjectDesc root{"stale", "TStale", 9, {}, {}};
    DescriptionError error;
    EXPECT_FALSE(ParseDescription(c.text, root, error)) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
    EXPECT_NE(error.message.find(c.message), std::string::npos)
        << c.what << ": got \"" << error.message << "\", expected it to contain \"" << c.message
        << "\"";
    EXPECT_TRUE(root == ObjectDesc{}) << c.what << ": a rejected text leaves no tree";
  }
}

TEST(DescriptionReader, AcceptsTheLimitsThemselves) {
  const std::string cases[] = {
      Nested(kMaxNesting),
      ManyObjects(kMaxObjects),
      ManyProperties(kMaxProperties),
      "object A: T\n  Caption = '" + std::string(kMaxLineBytes - 14, 'x') + "'\nend\n",
  };
  for (const std::string& text : cases) {
    ObjectDesc root;
    DescriptionError error;
    EXPECT_TRUE(ParseDescription(text, root, error)) << DescribeError(error);
    EXPECT_NE(root.name, "");
  }
}

TEST(DescriptionReader, PlainPictureNames) {
  for (const char* good : {"closed.png", "knob-09.png", "a", "A_b.c.png"}) {
    EXPECT_TRUE(IsPlainPictureName(good)) << good;
  }
  for (const char* bad : {"", ".png", "..", "a/b.png", "a\\b.png", "c:x.png", "a b.png"}) {
    EXPECT_FALSE(IsPlainPictureName(bad)) << bad;
  }
  EXPECT_TRUE(IsPlainPictureName(std::string(kMaxPictureNameBytes, 'p')));
  EXPECT_FALSE(IsPlainPictureName(std::string(kMaxPictureNameBytes + 1, 'p')));
}

TEST(DescriptionReader, DescribeErrorShowsTheLineWhenThereIsOne) {
  EXPECT_EQ(DescribeError({12, "unterminated string 'x'"}), "line 12: unterminated string 'x'");
  EXPECT_EQ(DescribeError({0, "the description is empty"}), "the description is empty");
}

}  // namespace
}  // namespace forms
