#include "DescriptionReader.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace forms {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Quotes a piece of the text for a message: at most 40 bytes, anything outside printable ASCII
// shown as \xNN, so that a message stays one readable line whatever the input.
std::string Show(std::string_view s) {
  constexpr std::size_t kShown = 40;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "'";
  for (std::size_t i = 0; i < s.size() && i < kShown; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  if (s.size() > kShown) out += "...";
  out += "'";
  return out;
}

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    std::uint32_t min;
    if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// One line of the text, read left to right.
struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[pos]; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(s[pos])) ++pos;
  }
  std::string_view Rest() const { return s.substr(pos); }
  // The run of non-blank characters from here: what a message calls "the token".
  std::string_view Token() const {
    std::size_t end = pos;
    while (end < s.size() && !IsSpace(s[end])) ++end;
    return s.substr(pos, end - pos);
  }
  std::string_view Identifier() {
    const std::size_t start = pos;
    if (!AtEnd() && IsIdentStart(s[pos])) {
      while (!AtEnd() && IsIdentChar(s[pos])) ++pos;
    }
    return s.substr(start, pos - start);
  }
  // Identifiers joined by dots, such as Font.Style; empty when none starts here.
  std::string_view DottedName() {
    const std::size_t start = pos;
    if (Identifier().empty()) return {};
    while (Peek() == '.' && pos + 1 < s.size() && IsIdentStart(s[pos + 1])) {
      ++pos;
      Identifier();
    }
    return s.substr(start, pos - start);
  }
};

struct Frame {
  ObjectDesc* object;
  std::set<std::string> property_names;  // lower case
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Run(ObjectDesc& root, DescriptionError& error) {
    const bool ok = Parse();
    if (ok) {
      root = std::move(root_);
      error = DescriptionError{};
    } else {
      root = ObjectDesc{};
      error = std::move(error_);
    }
    return ok;
  }

 private:
  bool Fail(int line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }
  bool Fail(std::string message) { return Fail(line_no_, std::move(message)); }

  // The whole text: its size, then line by line, then whatever is still open at its end.
  bool Parse() {
    if (text_.size() > kMaxDescriptionBytes) {
      return Fail(0, "the description is " + std::to_string(text_.size()) +
                         " bytes long; at most " + std::to_string(kMaxDescriptionBytes) +
                         " are accepted");
    }
    std::size_t pos = 0;
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // byte order mark
    std::string_view line;
    while (NextLine(pos, line)) {
      if (line.size() > kMaxLineBytes) {
        return Fail("line is " + std::to_string(line.size()) + " bytes long; at most " +
                    std::to_string(kMaxLineBytes) + " are accepted");
      }
      Cursor cursor{line};
      if (!Line(cursor)) return false;
    }
    return AtTheEnd();
  }

  // The line that starts at `pos`, without its line break (LF or CR LF); moves `pos` past it and
  // counts it. False once the text is used up.
  bool NextLine(std::size_t& pos, std::string_view& line) {
    if (pos >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos, end - pos);
    pos = end + 1;
    ++line_no_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // After the last line: nothing may be left open, and there must have been an object.
  bool AtTheEnd() {
    if (list_ != nullptr) {
      return Fail(list_line_,
                  "list of '" + list_name_ + "' is not closed: missing ')' before the end");
    }
    if (!stack_.empty()) {
      const ObjectDesc& open = *stack_.back().object;
      return Fail(open.line, "object '" + open.name + "' is not closed: missing 'end'");
    }
    if (!root_seen_) return Fail(0, "the description is empty: expected 'object Name: Class'");
    return true;
  }

  // One line: a comment or blank, the next strings of an open list, an object's header, its
  // 'end', or one of its properties.
  bool Line(Cursor& c) {
    c.SkipSpace();
    if (c.AtEnd() || c.Rest().substr(0, 2) == "//") return true;
    if (list_ != nullptr) return ListItems(c);
    if (stack_.empty() && root_seen_) {
      return Fail("unexpected " + Show(c.Token()) + " after the end of object '" + root_.name +
                  "'");
    }
    const std::size_t start = c.pos;
    const std::string_view word = c.DottedName();
    if (word.empty()) {
      return Fail("unexpected " + Show(c.Token()) + ": expected 'object', 'end' or a property");
    }
    if (word == "object") return ObjectHeader(c);
    if (word == "end") return End(c);
    c.pos = start;
    return PropertyLine(c);
  }

  // "object Name: Class": opens a component, the root or a child of the innermost open one.
  bool ObjectHeader(Cursor c) {
    c.SkipSpace();
    const std::string_view name = c.Identifier();
    if (name.empty())
      return Fail("expected a component name after 'object', found " + Show(c.Token()));
    c.SkipSpace();
    if (c.Peek() != ':') {
      return Fail("expected ':' after the component name '" + std::string(name) + "', found " +
                  Show(c.Token()));
    }
    ++c.pos;
    c.SkipSpace();
    const std::string_view class_name = c.Identifier();
    if (class_name.empty()) {
      return Fail("expected a class name after '" + std::string(name) + ":', found " +
                  Show(c.Token()));
    }
    c.SkipSpace();
    if (!c.AtEnd()) {
      return Fail("unexpected " + Show(c.Token()) + " after the class name '" +
                  std::string(class_name) + "'");
    }
    if (static_cast<int>(stack_.size()) >= kMaxNesting) {
      return Fail("object '" + std::string(name) + "' is nested too deeply: at most " +
                  std::to_string(kMaxNesting) + " levels");
    }
    if (++objects_ > kMaxObjects) {
      return Fail("too many objects at '" + std::string(name) + "': at most " +
                  std::to_string(kMaxObjects));
    }
    const auto [it, fresh] = component_lines_.emplace(Lower(name), line_no_);
    if (!fresh) {
      return Fail("duplicate component name '" + std::string(name) + "' (first used on line " +
                  std::to_string(it->second) + ")");
    }
    ObjectDesc* object;
    if (stack_.empty()) {
      object = &root_;
      root_seen_ = true;
    } else {
      // Only the innermost open object gains children, and none of them is open yet, so the
      // pointers held by the stack stay valid.
      object = &stack_.back().object->children.emplace_back();
    }
    object->name = std::string(name);
    object->class_name = std::string(class_name);
    object->line = line_no_;
    stack_.push_back(Frame{object, {}});
    return true;
  }

  // "end": closes the innermost open component.
  bool End(Cursor c) {
    c.SkipSpace();
    if (!c.AtEnd()) return Fail("unexpected " + Show(c.Token()) + " after 'end'");
    if (stack_.empty()) return Fail("'end' without an open object");
    stack_.pop_back();
    return true;
  }

  // "Name = value": a property of the innermost open component.
  bool PropertyLine(Cursor c) {
    const std::string name(c.DottedName());
    Property* property = PropertyHead(c, name);
    if (property == nullptr) return false;
    if (c.AtEnd()) return Fail("missing value for '" + name + "'");
    if (c.Peek() == '(') return OpenList(c, name, property->value);
    if (!PropertyValue(c, name, property->value)) return false;
    c.SkipSpace();
    if (!c.AtEnd()) {
      return Fail("unexpected " + Show(c.Token()) + " after the value of '" + name + "'");
    }
    return true;
  }

  // The name and its '=': adds the property, still without its value, to the innermost open
  // component and leaves the cursor on the value. Null (and the error set) when they are wrong.
  Property* PropertyHead(Cursor& c, const std::string& name) {
    if (stack_.empty()) {
      Fail("property '" + name + "' outside any object");
      return nullptr;
    }
    c.SkipSpace();
    if (c.Peek() != '=') {
      Fail("expected '=' after '" + name + "', found " +
           (c.AtEnd() ? std::string("the end of the line") : Show(c.Token())));
      return nullptr;
    }
    ++c.pos;
    c.SkipSpace();
    Frame& frame = stack_.back();
    if (!frame.property_names.insert(Lower(name)).second) {
      Fail("duplicate property '" + name + "' on object '" + frame.object->name + "'");
      return nullptr;
    }
    if (++properties_ > kMaxProperties) {
      Fail("too many properties at '" + name + "': at most " + std::to_string(kMaxProperties));
      return nullptr;
    }
    Property& property = frame.object->properties.emplace_back();
    property.name = name;
    property.line = line_no_;
    return &property;
  }

  // A value that ends on its line, its kind told by its first character: a string, an integer,
  // a set, a picture or an identifier.
  bool PropertyValue(Cursor& c, const std::string& name, Value& value) {
    const char first = c.Peek();
    if (first == '\'') {
      value.kind = Value::Kind::String;
      return String(c, value.text);
    }
    if (first == '-' || IsDigit(first)) {
      value.kind = Value::Kind::Integer;
      return Integer(c, value.integer);
    }
    if (first == '[') {
      value.kind = Value::Kind::Set;
      return Set(c, name, value.items);
    }
    if (IsIdentStart(first)) {
      const std::string_view word = c.Identifier();
      if (word == "png") {
        value.kind = Value::Kind::Picture;
        return PictureName(c, name, value.text);
      }
      value.kind = Value::Kind::Identifier;
      value.text = std::string(word);
      return true;
    }
    return Fail("unexpected " + Show(c.Token()) + " as the value of '" + name + "'");
  }

  // "(": a list of strings, which may go on over the lines that follow up to its ')'.
  bool OpenList(Cursor& c, const std::string& name, Value& value) {
    ++c.pos;
    value.kind = Value::Kind::StringList;
    list_ = &value;
    list_name_ = name;
    list_line_ = line_no_;
    return ListItems(c);
  }

  // A quoted string starting at the cursor; '' inside stands for one quote. Ends on its line.
  bool String(Cursor& c, std::string& out) {
    const std::size_t start = c.pos;
    ++c.pos;
    out.clear();
    for (;;) {
      if (c.AtEnd()) {
        return Fail("unterminated string: no closing quote after " + Show(c.s.substr(start + 1)));
      }
      const char ch = c.s[c.pos];
      if (ch == '\'') {
        if (c.pos + 1 < c.s.size() && c.s[c.pos + 1] == '\'') {
          out += '\'';
          c.pos += 2;
          continue;
        }
        ++c.pos;
        break;
      }
      const auto b = static_cast<unsigned char>(ch);
      if ((b < 0x20 && ch != '\t') || b == 0x7f) {
        return Fail("control character " + Show(c.s.substr(c.pos, 1)) + " in string " +
                    Show(c.s.substr(start, c.pos - start)));
      }
      out += ch;
      ++c.pos;
    }
    if (!IsUtf8(out)) {
      return Fail("string " + Show(c.s.substr(start, c.pos - start)) + " is not valid UTF-8");
    }
    return true;
  }

  // A decimal integer, optionally negative, within the range of a 32-bit signed integer.
  bool Integer(Cursor& c, std::int64_t& out) {
    const std::size_t start = c.pos;
    const bool negative = c.Peek() == '-';
    if (negative) ++c.pos;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    bool in_range = true;
    std::size_t digits = 0;
    while (IsDigit(c.Peek())) {
      if (in_range) {
        value = value * 10 + (c.Peek() - '0');
        if (value > limit) in_range = false;
      }
      ++digits;
      ++c.pos;
    }
    if (digits == 0 || IsIdentChar(c.Peek()) || c.Peek() == '.') {
      c.pos = start;
      return Fail("malformed integer " + Show(c.Token()));
    }
    const std::string_view token = c.s.substr(start, c.pos - start);
    if (!in_range) {
      return Fail("integer " + Show(token) + " is out of range (-2147483648..2147483647)");
    }
    out = negative ? -value : value;
    return true;
  }

  // "[a, b]": identifiers, each at most once; may be empty. Ends on its line.
  bool Set(Cursor& c, const std::string& name, std::vector<std::string>& items) {
    ++c.pos;
    c.SkipSpace();
    if (c.Peek() == ']') {
      ++c.pos;
      return true;
    }
    for (;;) {
      c.SkipSpace();
      const std::string_view item = c.Identifier();
      if (item.empty()) {
        return Fail("expected an identifier in the set of '" + name + "', found " +
                    (c.AtEnd() ? std::string("the end of the line") : Show(c.Token())));
      }
      for (const std::string& seen : items) {
        if (seen == item) {
          return Fail("'" + std::string(item) + "' appears twice in the set of '" + name + "'");
        }
      }
      if (++items_ > kMaxItems) {
        return Fail("too many set members and list strings: at most " + std::to_string(kMaxItems));
      }
      items.emplace_back(item);
      c.SkipSpace();
      if (c.Peek() == ',') {
        ++c.pos;
        continue;
      }
      if (c.Peek() == ']') {
        ++c.pos;
        return true;
      }
      if (c.AtEnd()) return Fail("set of '" + name + "' is not closed: missing ']'");
      return Fail("expected ',' or ']' in the set of '" + name + "', found " + Show(c.Token()));
    }
  }

  // After "png": the quoted plain file name of the picture.
  bool PictureName(Cursor& c, const std::string& name, std::string& out) {
    c.SkipSpace();
    if (c.Peek() != '\'') {
      return Fail("expected a quoted file name after 'png' for '" + name + "', found " +
                  (c.AtEnd() ? std::string("the end of the line") : Show(c.Token())));
    }
    if (!String(c, out)) return false;
    if (!IsPlainPictureName(out)) {
      return Fail("picture name " + Show(out) +
                  " is not a plain file name (letters, digits, '.', '_', '-')");
    }
    return true;
  }

  // Strings of an open list, up to its ')' or the end of the line.
  bool ListItems(Cursor& c) {
    for (;;) {
      c.SkipSpace();
      if (c.AtEnd()) return true;  // the list goes on on the next line
      if (c.Peek() == ')') {
        ++c.pos;
        list_ = nullptr;
        c.SkipSpace();
        if (!c.AtEnd()) {
          return Fail("unexpected " + Show(c.Token()) + " after the list of '" + list_name_ + "'");
        }
        return true;
      }
      if (c.Peek() != '\'') {
        return Fail("expected a string or ')' in the list of '" + list_name_ + "', found " +
                    Show(c.Token()));
      }
      if (++items_ > kMaxItems) {
        return Fail("too many set members and list strings: at most " + std::to_string(kMaxItems));
      }
      if (!String(c, list_->items.emplace_back())) return false;
    }
  }

  std::string_view text_;
  int line_no_ = 0;
  ObjectDesc root_;
  bool root_seen_ = false;
  std::vector<Frame> stack_;
  std::map<std::string, int> component_lines_;  // lower-case name -> line
  int objects_ = 0;
  int properties_ = 0;
  int items_ = 0;
  Value* list_ = nullptr;  // the string list being read, while it spans lines
  std::string list_name_;
  int list_line_ = 0;
  DescriptionError error_;
};

}  // namespace

bool ParseDescription(std::string_view text, ObjectDesc& root, DescriptionError& error) {
  return Parser(text).Run(root, error);
}

bool IsPlainPictureName(std::string_view name) {
  if (name.empty() || name.size() > kMaxPictureNameBytes || name[0] == '.') return false;
  for (const char c : name) {
    if (!IsIdentChar(c) && c != '.' && c != '-') return false;
  }
  return true;
}

std::string DescribeError(const DescriptionError& error) {
  if (error.line <= 0) return error.message;
  return "line " + std::to_string(error.line) + ": " + error.message;
}

}  // namespace forms
