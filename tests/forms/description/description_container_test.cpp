#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DescriptionContainer.h"
#include "DescriptionReader.h"

namespace forms {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kText[] =
    "object Form1: TForm1\n"            // 1
    "  Caption = 'Cadenas'\n"           // 2
    "  object lock: TImage\n"           // 3
    "    Picture = png 'closed.png'\n"  // 4
    "  end\n"                           // 5
    "  object knob: TImage\n"           // 6
    "    Picture = png 'knob00.png'\n"  // 7
    "    Hover = png 'closed.png'\n"    // 8
    "  end\n"                           // 9
    "end\n";                            // 10

const std::map<std::string, Bytes> kFiles = {
    {"closed.png", {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 0xFF}},
    {"knob00.png", {}},  // an empty file is carried as it is
    {"unused.png", {7, 7, 7}},
};

bool LoadFromMap(const std::string& name, Bytes& bytes) {
  const auto it = kFiles.find(name);
  if (it == kFiles.end()) return false;
  bytes = it->second;
  return true;
}

// Builds a block by hand, field by field, independently of CompileDescription.
struct Block {
  Bytes bytes;
  Block& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Block& Raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Block& Str(const std::string& s) { return U32(static_cast<std::uint32_t>(s.size())).Raw(s); }
  Block& Header(const std::string& text) { return Raw("FDSC").U32(1).Str(text); }
  Block& Picture(const std::string& name, const std::string& data) { return Str(name).Str(data); }
};

ObjectDesc Read(const Bytes& block, DescriptionError& error, bool& ok) {
  ObjectDesc root;
  ok = ReadCompiledDescription(block.data(), block.size(), root, error);
  return root;
}

TEST(DescriptionContainer, RoundTripCarriesTheTextAndEachPictureOnce) {
  DescriptionError error;
  const Bytes block = CompileDescription(kText, LoadFromMap, error);
  ASSERT_FALSE(block.empty()) << DescribeError(error);

  // Exactly the documented layout: pictures in order of first use, closed.png once.
  const Bytes& closed = kFiles.at("closed.png");
  const Bytes expected = Block{}
                             .Header(kText)
                             .U32(2)
                             .Picture("closed.png", std::string(closed.begin(), closed.end()))
                             .Picture("knob00.png", "")
                             .bytes;
  EXPECT_EQ(block, expected);

  bool ok = false;
  const ObjectDesc root = Read(block, error, ok);
  ASSERT_TRUE(ok) << DescribeError(error);
  ObjectDesc want;
  ASSERT_TRUE(ParseDescription(kText, want, error));
  want.children[0].properties[0].value.bytes = kFiles.at("closed.png");
  want.children[1].properties[0].value.bytes = kFiles.at("knob00.png");
  want.children[1].properties[1].value.bytes = kFiles.at("closed.png");
  EXPECT_TRUE(root == want);
  EXPECT_EQ(root.children[1].properties[1].value.bytes, kFiles.at("closed.png"));
}

TEST(DescriptionContainer, CompileFailsOnTextOrPictureFaults) {
  const struct {
    const char* what;
    std::string text;
    PictureLoader loader;
    int line;
    std::string message;
  } cases[] = {
      {"missing picture, named at its first use",
       "object A: T\n  P = png 'closed.png'\n  Q = png 'gone.png'\n  R = png 'gone.png'\nend\n",
       LoadFromMap, 3, "cannot load picture 'gone.png'"},
      {"no loader", kText, nullptr, 4, "cannot load picture 'closed.png'"},
      {"malformed text", "object A: T\n  P = png 'closed.png\nend\n", LoadFromMap, 2,
       "unterminated string"},
      {"oversized picture", "object A: T\n  P = png 'big.png'\nend\n",
       [](const std::string&, Bytes& b) {
         b.assign(kMaxPictureBytes + 1, 0);
         return true;
       },
       2, "picture 'big.png' is 16777217 bytes long"},
  };
  for (const auto& c : cases) {
    DescriptionError error;
    EXPECT_TRUE(CompileDescription(c.text, c.loader, error).empty()) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.message;
  }
}

TEST(DescriptionContainer, RejectsEveryTruncation) {
  DescriptionError error;
  const Bytes block = CompileDescription(kText, LoadFromMap, error);
  ASSERT_FALSE(block.empty());
  for (std::size_t size = 0; size < block.size(); ++size) {
    // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past the end.
    const Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    ObjectDesc root;
    EXPECT_FALSE(ReadCompiledDescription(cut.data(), cut.size(), root, error)) << size;
    EXPECT_FALSE(error.message.empty()) << size;
    EXPECT_TRUE(root == ObjectDesc{}) << size;
  }
  ObjectDesc root;
  EXPECT_FALSE(ReadCompiledDescription(nullptr, 0, root, error));
}

TEST(DescriptionContainer, RejectsCorruptBlocks) {
  const std::string pic = "object A: T\n  P = png 'a.png'\nend\n";
  const struct {
    const char* what;
    Bytes block;
    int line;
    std::string message;
  } cases[] = {
      {"wrong magic", Block{}.Raw("FDSX").U32(1).Str(pic).U32(0).bytes, 0, "wrong magic"},
      {"other version", Block{}.Raw("FDSC").U32(2).Str(pic).U32(0).bytes, 0, "version 2"},
      {"text length past the end", Block{}.Raw("FDSC").U32(1).U32(1000).Raw(pic).U32(0).bytes, 0,
       "text length 1000 runs past the end"},
      {"huge text length", Block{}.Raw("FDSC").U32(1).U32(0xFFFFFFFF).Raw(pic).bytes, 0,
       "text length 4294967295 is over the limit"},
      {"huge picture count", Block{}.Header(pic).U32(0xFFFFFFFF).bytes, 0,
       "picture count 4294967295 is over the limit"},
      {"name length past the end", Block{}.Header(pic).U32(1).U32(200).Raw("a.png").bytes, 0,
       "picture 1 of 1: name length 200 runs past the end"},
      {"data length past the end",
       Block{}.Header(pic).U32(1).Str("a.png").U32(0x7FFFFFFF).Raw("xyz").bytes, 0,
       "picture 'a.png': length 2147483647 runs past the end"},
      {"picture named in the text but absent", Block{}.Header(pic).U32(0).bytes, 2,
       "picture 'a.png' is not carried"},
      {"picture carried but not named",
       Block{}.Header(pic).U32(2).Picture("a.png", "1").Picture("b.png", "2").bytes, 0,
       "picture 'b.png' is carried but not named"},
      {"picture carried twice",
       Block{}.Header(pic).U32(2).Picture("a.png", "1").Picture("a.png", "2").bytes, 0,
       "picture 'a.png' is carried twice"},
      {"picture with a path", Block{}.Header(pic).U32(1).Picture("../a.png", "1").bytes, 0,
       "bad picture name"},
      {"stray bytes at the end", Block{}.Header(pic).U32(1).Picture("a.png", "1").Raw("!").bytes, 0,
       "1 stray bytes after the last picture"},
      {"malformed text inside", Block{}.Header("object A: T\n  X = 'open\nend\n").U32(0).bytes, 2,
       "unterminated string"},
  };
  for (const auto& c : cases) {
    DescriptionError error;
    bool ok = true;
    const ObjectDesc root = Read(c.block, error, ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.message;
    EXPECT_TRUE(root == ObjectDesc{}) << c.what;
  }
  // The hand-made block itself is sound once the fault is left out.
  DescriptionError error;
  bool ok = false;
  const ObjectDesc root = Read(Block{}.Header(pic).U32(1).Picture("a.png", "1").bytes, error, ok);
  ASSERT_TRUE(ok) << DescribeError(error);
  EXPECT_EQ(root.properties.at(0).value.bytes, Bytes{'1'});
}

}  // namespace
}  // namespace forms
