#include "DescriptionContainer.h"

#include <cstring>
#include <map>
#include <utility>

#include "DescriptionReader.h"

namespace forms {
namespace {

// Each picture the tree names, with the line of its first use, in order of first use.
struct PictureUse {
  std::string name;
  int line;
};

void CollectPictures(const ObjectDesc& object, std::vector<PictureUse>& uses,
                     std::map<std::string, std::size_t>& index) {
  for (const Property& property : object.properties) {
    if (property.value.kind != Value::Kind::Picture) continue;
    const auto [it, fresh] = index.emplace(property.value.text, uses.size());
    if (fresh) {
      uses.push_back({property.value.text, property.line});
    } else if (property.line < uses[it->second].line) {
      uses[it->second].line = property.line;
    }
  }
  for (const ObjectDesc& child : object.children) CollectPictures(child, uses, index);
}

std::vector<PictureUse> CollectPictures(const ObjectDesc& root) {
  std::vector<PictureUse> uses;
  std::map<std::string, std::size_t> index;
  CollectPictures(root, uses, index);
  return uses;
}

// How many properties name each picture.
void CountUses(const ObjectDesc& object, std::map<std::string, int>& uses) {
  for (const Property& property : object.properties)
    if (property.value.kind == Value::Kind::Picture) ++uses[property.value.text];
  for (const ObjectDesc& child : object.children) CountUses(child, uses);
}

// Gives each picture property its bytes: a copy, and to the picture's last use the bytes
// themselves (most pictures have one use, and a large one is then never copied).
void FillPictures(ObjectDesc& object, std::map<std::string, std::vector<std::uint8_t>>& bytes,
                  std::map<std::string, int>& uses_left) {
  for (Property& property : object.properties) {
    if (property.value.kind != Value::Kind::Picture) continue;
    std::vector<std::uint8_t>& carried = bytes.at(property.value.text);
    if (--uses_left.at(property.value.text) == 0)
      property.value.bytes = std::move(carried);
    else
      property.value.bytes = carried;
  }
  for (ObjectDesc& child : object.children) FillPictures(child, bytes, uses_left);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// Reads the block front to back; every read is checked against the bytes that remain.
class BlockReader {
 public:
  BlockReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Offset() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }

  bool U32(std::uint32_t& v) {
    if (Remaining() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Bytes(std::size_t n, const std::uint8_t*& p) {
    if (Remaining() < n) return false;
    p = data_ + pos_;
    pos_ += n;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

bool Fail(DescriptionError& error, int line, std::string message) {
  error.line = line;
  error.message = std::move(message);
  return false;
}

bool ReadBlock(const std::uint8_t* data, std::size_t size, ObjectDesc& root,
               DescriptionError& error) {
  const auto bad = [&error](const std::string& what) {
    return Fail(error, 0, "compiled description: " + what);
  };
  if (data == nullptr && size != 0) return bad("no data");
  BlockReader in(data, size);
  const std::uint8_t* magic = nullptr;
  if (!in.Bytes(sizeof kCompiledMagic, magic)) return bad("truncated in the header");
  if (std::memcmp(magic, kCompiledMagic, sizeof kCompiledMagic) != 0) return bad("wrong magic");
  std::uint32_t version = 0;
  if (!in.U32(version)) return bad("truncated in the header");
  if (version != kCompiledVersion) {
    return bad("version " + std::to_string(version) + ", expected " +
               std::to_string(kCompiledVersion));
  }
  std::uint32_t text_size = 0;
  const std::uint8_t* text = nullptr;
  if (!in.U32(text_size)) return bad("truncated in the header");
  if (text_size > kMaxDescriptionBytes) {
    return bad("text length " + std::to_string(text_size) + " is over the limit");
  }
  if (!in.Bytes(text_size, text)) {
    return bad("text length " + std::to_string(text_size) + " runs past the end");
  }
  std::uint32_t count = 0;
  if (!in.U32(count)) return bad("truncated before the picture count");
  if (count > kMaxPictures)
    return bad("picture count " + std::to_string(count) + " is over the limit");

  std::map<std::string, std::vector<std::uint8_t>> pictures;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string which = "picture " + std::to_string(i + 1) + " of " + std::to_string(count);
    std::uint32_t name_size = 0;
    const std::uint8_t* name_bytes = nullptr;
    if (!in.U32(name_size)) return bad(which + ": truncated before its name");
    if (name_size > kMaxPictureNameBytes || !in.Bytes(name_size, name_bytes)) {
      return bad(which + ": name length " + std::to_string(name_size) + " runs past the end");
    }
    std::string name(reinterpret_cast<const char*>(name_bytes), name_size);
    if (!IsPlainPictureName(name)) return bad(which + ": bad picture name");
    std::uint32_t data_size = 0;
    const std::uint8_t* bytes = nullptr;
    if (!in.U32(data_size)) return bad("picture '" + name + "': truncated before its length");
    if (data_size > kMaxPictureBytes || !in.Bytes(data_size, bytes)) {
      return bad("picture '" + name + "': length " + std::to_string(data_size) +
                 " runs past the end");
    }
    if (pictures.count(name) != 0) return bad("picture '" + name + "' is carried twice");
    pictures.emplace(std::move(name), std::vector<std::uint8_t>(bytes, bytes + data_size));
  }
  if (in.Remaining() != 0) {
    return bad(std::to_string(in.Remaining()) + " stray bytes after the last picture");
  }

  ObjectDesc tree;
  const std::string_view source(reinterpret_cast<const char*>(text), text_size);
  if (!ParseDescription(source, tree, error)) return false;
  const std::vector<PictureUse> uses = CollectPictures(tree);
  for (const PictureUse& use : uses) {
    if (pictures.count(use.name) == 0) {
      return Fail(error, use.line,
                  "picture '" + use.name + "' is not carried in the compiled description");
    }
  }
  if (uses.size() != pictures.size()) {
    for (const auto& [name, bytes] : pictures) {
      bool used = false;
      for (const PictureUse& use : uses) used = used || use.name == name;
      if (!used) return bad("picture '" + name + "' is carried but not named in the text");
    }
  }
  std::map<std::string, int> uses_left;
  CountUses(tree, uses_left);
  FillPictures(tree, pictures, uses_left);
  root = std::move(tree);
  return true;
}

}  // namespace

std::vector<std::uint8_t> CompileDescription(std::string_view text,
                                             const PictureLoader& load_picture,
                                             DescriptionError& error) {
  ObjectDesc root;
  if (!ParseDescription(text, root, error)) return {};
  const std::vector<PictureUse> uses = CollectPictures(root);
  if (uses.size() > kMaxPictures) {
    Fail(error, uses[kMaxPictures].line,
         "too many pictures: at most " + std::to_string(kMaxPictures));
    return {};
  }

  std::vector<std::uint8_t> out;
  PutBytes(out, kCompiledMagic, sizeof kCompiledMagic);
  PutU32(out, kCompiledVersion);
  PutU32(out, static_cast<std::uint32_t>(text.size()));  // bounded by kMaxDescriptionBytes
  PutBytes(out, text.data(), text.size());
  PutU32(out, static_cast<std::uint32_t>(uses.size()));
  std::vector<std::uint8_t> bytes;
  for (const PictureUse& use : uses) {
    bytes.clear();
    if (!load_picture || !load_picture(use.name, bytes)) {
      Fail(error, use.line, "cannot load picture '" + use.name + "'");
      return {};
    }
    if (bytes.size() > kMaxPictureBytes) {
      Fail(error, use.line,
           "picture '" + use.name + "' is " + std::to_string(bytes.size()) +
               " bytes long; at most " + std::to_string(kMaxPictureBytes) + " are accepted");
      return {};
    }
    PutU32(out, static_cast<std::uint32_t>(use.name.size()));
    PutBytes(out, use.name.data(), use.name.size());
    PutU32(out, static_cast<std::uint32_t>(bytes.size()));
    PutBytes(out, bytes.data(), bytes.size());
  }
  error = DescriptionError{};
  return out;
}

bool ReadCompiledDescription(const std::uint8_t* data, std::size_t size, ObjectDesc& root,
                             DescriptionError& error) {
  if (ReadBlock(data, size, root, error)) {
    error = DescriptionError{};
    return true;
  }
  root = ObjectDesc{};
  return false;
}

}  // namespace forms
