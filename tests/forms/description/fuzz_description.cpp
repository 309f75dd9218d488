// libFuzzer target: any bytes, read both as description text and as a compiled block. A text that
// parses must also compile, and its block must read back into the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DescriptionContainer.h"
#include "DescriptionReader.h"

namespace {

// Stand-in picture files: a few bytes derived from the name, so that each picture differs.
bool LoadDerived(const std::string& name, std::vector<std::uint8_t>& bytes) {
  bytes.assign(name.begin(), name.end());
  bytes.push_back(static_cast<std::uint8_t>(name.size()));
  return true;
}

void Fill(forms::ObjectDesc& object) {
  for (forms::Property& property : object.properties) {
    if (property.value.kind == forms::Value::Kind::Picture) {
      LoadDerived(property.value.text, property.value.bytes);
    }
  }
  for (forms::ObjectDesc& child : object.children) Fill(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  forms::ObjectDesc root;
  forms::DescriptionError error;
  if (forms::ParseDescription(text, root, error)) {
    const std::vector<std::uint8_t> block = forms::CompileDescription(text, LoadDerived, error);
    if (block.empty()) std::abort();
    forms::ObjectDesc read;
    if (!forms::ReadCompiledDescription(block.data(), block.size(), read, error)) std::abort();
    Fill(root);
    if (!(read == root)) std::abort();
  } else if (error.message.empty() || error.line < 0) {
    std::abort();
  }

  forms::ObjectDesc from_block;
  if (!forms::ReadCompiledDescription(data, size, from_block, error) && error.message.empty()) {
    std::abort();
  }
  return 0;
}
