// formc end to end: the real program, run on the fixtures, its output read back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DescriptionContainer.h"
#include "DescriptionReader.h"

namespace fs = std::filesystem;

namespace forms {
namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Formc : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(FORMC_TEST_WORK_DIR) / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs formc with the given arguments; returns its exit code and keeps its error output.
  int Run(const std::string& args) {
    const fs::path err = dir_ / "stderr.txt";
    const std::string command =
        "\"" + std::string(FORMC_PROGRAM) + "\" " + args + " 2>\"" + err.string() + "\"";
    const int status = std::system(command.c_str());
    stderr_ = Slurp(err);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Fixture(const std::string& name) {
    return "\"" + (fs::path(FORMC_FIXTURES) / name).string() + "\"";
  }

  fs::path dir_;
  std::string stderr_;
};

TEST_F(Formc, CompilesAGoodDescription) {
  const fs::path out = dir_ / "small.bin";
  ASSERT_EQ(Run(Fixture("small.txt") + " " + Fixture("pictures") + " \"" + out.string() + "\""), 0)
      << stderr_;
  EXPECT_EQ(stderr_, "");
  // Only the output is left behind: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  const std::string block = Slurp(out);
  ObjectDesc root;
  DescriptionError error;
  ASSERT_TRUE(ReadCompiledDescription(reinterpret_cast<const std::uint8_t*>(block.data()),
                                      block.size(), root, error))
      << DescribeError(error);
  const std::string red = Slurp(fs::path(FORMC_FIXTURES) / "pictures" / "red.png");
  const std::string knob = Slurp(fs::path(FORMC_FIXTURES) / "pictures" / "knob-1.png");
  ASSERT_FALSE(red.empty());
  const Value& knob_picture = root.children.at(0).properties.at(0).value;
  const Value& glyph = root.children.at(1).properties.at(2).value;
  EXPECT_EQ(knob_picture.text, "knob-1.png");
  EXPECT_EQ(std::string(knob_picture.bytes.begin(), knob_picture.bytes.end()), knob);
  EXPECT_EQ(glyph.text, "red.png");
  EXPECT_EQ(std::string(glyph.bytes.begin(), glyph.bytes.end()), red);
  EXPECT_EQ(root.properties.back().value.bytes, knob_picture.bytes);
}

TEST_F(Formc, FailsWithFileAndLineAndLeavesNoOutput) {
  const struct {
    const char* what;
    std::string input;
    std::string expected_error;
  } cases[] = {
      {"syntax error", "bad-syntax.txt",
       "bad-syntax.txt:3: unterminated string: no closing quote after 'never closed'"},
      {"missing picture", "missing-picture.txt",
       "missing-picture.txt:4: cannot load picture 'absent.png'"},
      {"missing input", "no-such-file.txt", "no-such-file.txt: cannot read the description"},
  };
  for (const auto& c : cases) {
    const fs::path out = dir_ / "out.bin";
    std::ofstream(out) << "stale output of an earlier run";
    EXPECT_EQ(Run(Fixture(c.input) + " " + Fixture("pictures") + " \"" + out.string() + "\""), 1)
        << c.what;
    EXPECT_NE(stderr_.find(c.expected_error), std::string::npos) << c.what << ": " << stderr_;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0)
        << c.what << ": no output and no temporary file may remain";
  }
}

TEST_F(Formc, NeverReplacesAnythingButAPlainFile) {
  const fs::path out = dir_ / "folder.bin";
  fs::create_directories(out / "inside");
  EXPECT_EQ(
      Run(Fixture("bad-syntax.txt") + " " + Fixture("pictures") + " \"" + out.string() + "\""), 1);
  EXPECT_NE(stderr_.find("folder.bin: exists and is not a regular file"), std::string::npos)
      << stderr_;
  EXPECT_TRUE(fs::is_directory(out / "inside"));
}

TEST_F(Formc, RejectsAWrongArgumentCount) {
  EXPECT_EQ(Run(Fixture("small.txt") + " " + Fixture("pictures")), 1);
  EXPECT_NE(stderr_.find("usage: formc INPUT.txt PICTURE_DIR OUTPUT.bin"), std::string::npos)
      << stderr_;
}

}  // namespace
}  // namespace forms
