// formc INPUT.txt PICTURE_DIR OUTPUT.bin
// Compiles a window description and the pictures it names into the block the program carries as
// its "TFORM1" resource. Faults are printed as INPUT:LINE: message and end with exit code 1; the
// output is written to a temporary file and renamed into place only when everything succeeded, and
// a stale output is removed when compiling fails.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "DescriptionContainer.h"
#include "DescriptionReader.h"

namespace fs = std::filesystem;

namespace {

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAtomically(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  fs::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: formc INPUT.txt PICTURE_DIR OUTPUT.bin\n";
    return 1;
  }
  const std::string input = argv[1];
  const fs::path picture_dir = argv[2];
  const fs::path output = argv[3];

  // The output is a plain file or nothing yet; anything else (a device, a folder) is refused
  // before it could be removed or replaced.
  std::error_code ec;
  const fs::file_status existing = fs::symlink_status(output, ec);
  if (fs::exists(existing) && !fs::is_regular_file(existing)) {
    std::cerr << output.string() << ": exists and is not a regular file; not replacing it\n";
    return 1;
  }
  fs::remove(output, ec);  // never leave a stale block behind a failed compile

  std::vector<std::uint8_t> text;
  if (!ReadFile(input, text, forms::kMaxDescriptionBytes)) {
    std::cerr << input << ": cannot read the description (missing, unreadable or over "
              << forms::kMaxDescriptionBytes << " bytes)\n";
    return 1;
  }
  const auto load = [&picture_dir](const std::string& name, std::vector<std::uint8_t>& bytes) {
    // The reader only lets plain file names through, so the path stays inside picture_dir.
    return forms::IsPlainPictureName(name) &&
           ReadFile(picture_dir / name, bytes, forms::kMaxPictureBytes);
  };
  forms::DescriptionError error;
  const std::vector<std::uint8_t> block = forms::CompileDescription(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), load, error);
  if (block.empty()) {
    std::cerr << input << ":";
    if (error.line > 0) std::cerr << error.line << ":";
    std::cerr << " " << error.message << "\n";
    return 1;
  }
  if (!WriteAtomically(output, block)) {
    std::cerr << output.string() << ": cannot write the compiled description\n";
    return 1;
  }
  return 0;
}
