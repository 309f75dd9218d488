// Builds a form from its description: the components in order, each made by the class registered
// under its class name and reading its own properties through the reader here, the published
// fields filled and the handlers bound by name. Anything the library does not know is an error
// naming it and its line.
#include <climits>

#include "Internal.h"

namespace forms::detail {
namespace {

using Names = PropertyReader::Names;

const Names kBooleans = {{"False", 0}, {"True", 1}};
const Names kCharsets = {{"ANSI_CHARSET", ANSI_CHARSET},
                         {"DEFAULT_CHARSET", DEFAULT_CHARSET},
                         {"SYMBOL_CHARSET", SYMBOL_CHARSET}};
const Names kCursors = {{"crDefault", kCursorDefault},
                        {"crArrow", kCursorArrow},
                        {"crIBeam", kCursorIBeam},
                        {"crSizeAll", kCursorSizeAll},
                        {"crHandPoint", kCursorHandPoint}};
const Names kFontStyles = {{"fsBold", 1}, {"fsItalic", 2}, {"fsUnderline", 4}, {"fsStrikeOut", 8}};
const std::vector<std::pair<const char*, Color>> kColors = {{"clBlack", 0x000000},
                                                            {"clMaroon", 0x000080},
                                                            {"clGreen", 0x008000},
                                                            {"clOlive", 0x008080},
                                                            {"clNavy", 0x800000},
                                                            {"clPurple", 0x800080},
                                                            {"clTeal", 0x808000},
                                                            {"clGray", 0x808080},
                                                            {"clSilver", 0xC0C0C0},
                                                            {"clRed", 0x0000FF},
                                                            {"clLime", 0x00FF00},
                                                            {"clYellow", 0x00FFFF},
                                                            {"clBlue", 0xFF0000},
                                                            {"clFuchsia", 0xFF00FF},
                                                            {"clAqua", 0xFFFF00},
                                                            {"clWhite", 0xFFFFFF},
                                                            {"clBtnFace", kColorBtnFace},
                                                            {"clWindow", kColorWindow},
                                                            {"clWindowText", kColorWindowText}};

const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Integer:
      return "an integer";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::Identifier:
      return "an identifier";
    case Value::Kind::Set:
      return "a set";
    case Value::Kind::StringList:
      return "a list of strings";
    case Value::Kind::Picture:
      return "a picture";
  }
  return "a value";
}

const char* EventKindName(PublishedMethod::Kind kind) {
  switch (kind) {
    case PublishedMethod::Kind::Notify:
      return "(Sender)";
    case PublishedMethod::Kind::MouseMove:
      return "(Sender, Shift, X, Y)";
    case PublishedMethod::Kind::ContextPopup:
      return "(Sender, MousePos, Handled)";
    case PublishedMethod::Kind::Close:
      return "(Sender, Action)";
    case PublishedMethod::Kind::Procedure:
      return "()";
  }
  return "";
}

}  // namespace

// ---- reading one property -----------------------------------------------------------------------

bool PropertyReader::Fail(const std::string& message) {
  error_.line = p_->line;
  error_.message = p_->name + " of " + context_ + ": " + message;
  return false;
}

bool PropertyReader::Unknown() {
  error_.line = p_->line;
  error_.message = "unknown property '" + p_->name + "' of " + context_;
  return false;
}

#define FORMS_EXPECT(k, what) \
  if (p_->value.kind != (k))  \
  return Fail(std::string("expected ") + (what) + ", found " + KindName(p_->value.kind))

bool PropertyReader::Int(int& out, long long lo, long long hi) {
  FORMS_EXPECT(Value::Kind::Integer, "an integer");
  const long long v = p_->value.integer;
  if (v < lo || v > hi)
    return Fail(std::to_string(v) + " is out of range " + std::to_string(lo) + ".." +
                std::to_string(hi));
  out = static_cast<int>(v);
  return true;
}

bool PropertyReader::Enumeration(const Names& names, int& out) {
  FORMS_EXPECT(Value::Kind::Identifier, "an identifier");
  for (const auto& [name, value] : names) {
    if (p_->value.text == name) {
      out = value;
      return true;
    }
  }
  return Fail("unknown value '" + p_->value.text + "'");
}

bool PropertyReader::Bool(bool& out) {
  int v = 0;
  if (!Enumeration(kBooleans, v)) return false;
  out = v != 0;
  return true;
}

bool PropertyReader::String(std::wstring& out) {
  FORMS_EXPECT(Value::Kind::String, "a string");
  out = Widen(p_->value.text);
  return true;
}

bool PropertyReader::Strings(std::vector<std::wstring>& out) {
  FORMS_EXPECT(Value::Kind::StringList, "a list of strings");
  out.clear();
  for (const auto& s : p_->value.items) out.push_back(Widen(s));
  return true;
}

bool PropertyReader::ColorValue(Color& out) {
  if (p_->value.kind == Value::Kind::Integer) {
    const long long v = p_->value.integer;
    if (v < INT_MIN || v > 0xFFFFFF) return Fail(std::to_string(v) + " is not a colour");
    // Negative numbers name system colours (their low byte is the index).
    out = v < 0 ? (kSystemColor | static_cast<Color>(v & 0xFF)) : static_cast<Color>(v);
    return true;
  }
  FORMS_EXPECT(Value::Kind::Identifier, "a colour");
  for (const auto& [name, value] : kColors) {
    if (p_->value.text == name) {
      out = value;
      return true;
    }
  }
  return Fail("unknown colour '" + p_->value.text + "'");
}

bool PropertyReader::CursorValue(int& out) {
  if (p_->value.kind == Value::Kind::Integer) return Int(out, -32768, 32767);
  return Enumeration(kCursors, out);
}

bool PropertyReader::PictureValue(PictureRef& out) {
  FORMS_EXPECT(Value::Kind::Picture, "a picture");
  // The bytes are taken from the description, which is read once (Builder::Build consumes it);
  // decoded when first drawn.
  out = Picture::FromPngOnDemand(std::move(p_->value.bytes));
  return true;
}

bool PropertyReader::FontProperty(FontSpec& font, bool& ok) {
  if (Is("Font.Name")) {
    ok = String(font.name);
  } else if (Is("Font.Height")) {
    ok = Int(font.height, -1000, 1000);
  } else if (Is("Font.Color")) {
    ok = ColorValue(font.color);
  } else if (Is("Font.Charset")) {
    ok = p_->value.kind == Value::Kind::Integer ? Int(font.charset, 0, 255)
                                                : Enumeration(kCharsets, font.charset);
  } else if (Is("Font.Style")) {
    if (p_->value.kind != Value::Kind::Set) {
      ok = Fail(std::string("expected a set, found ") + KindName(p_->value.kind));
      return true;
    }
    int styles = 0;
    for (const auto& item : p_->value.items) {
      int bit = 0;
      for (const auto& [name, value] : kFontStyles)
        if (item == name) bit = value;
      if (bit == 0) {
        ok = Fail("unknown value '" + item + "'");
        return true;
      }
      styles |= bit;
    }
    font.bold = styles & 1;
    font.italic = styles & 2;
    font.underline = styles & 4;
    font.strike_out = styles & 8;
    ok = true;
  } else {
    return false;
  }
  return true;
}

// ---- events -------------------------------------------------------------------------------------

const PublishedMethod* PropertyReader::Method(PublishedMethod::Kind kind) {
  if (p_->value.kind != Value::Kind::Identifier) {
    Fail(std::string("expected a handler name, found ") + KindName(p_->value.kind));
    return nullptr;
  }
  for (const auto& m : methods_) {
    if (!SameName(m.name, p_->value.text.c_str())) continue;
    if (m.kind != kind) {
      Fail("handler '" + p_->value.text + "' is not of the right kind; the event needs " +
           EventKindName(kind));
      return nullptr;
    }
    return &m;
  }
  Fail("unknown handler '" + p_->value.text + "'");
  return nullptr;
}

bool PropertyReader::Bind(NotifyEvent& event) {
  const PublishedMethod* m = Method(PublishedMethod::Kind::Notify);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->notify](Object* sender) { (form->*f)(sender); };
  return true;
}

bool PropertyReader::Bind(MouseMoveEvent& event) {
  const PublishedMethod* m = Method(PublishedMethod::Kind::MouseMove);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->mouse_move](Object* sender, ShiftState shift, int x, int y) {
    (form->*f)(sender, shift, x, y);
  };
  return true;
}

bool PropertyReader::Bind(ContextPopupEvent& event) {
  const PublishedMethod* m = Method(PublishedMethod::Kind::ContextPopup);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->context_popup](Object* sender, POINT pos, bool& handled) {
    (form->*f)(sender, pos, handled);
  };
  return true;
}

bool PropertyReader::Bind(CloseEvent& event) {
  const PublishedMethod* m = Method(PublishedMethod::Kind::Close);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->close](Object* sender, CloseAction& action) {
    (form->*f)(sender, action);
  };
  return true;
}

// ---- walking the description --------------------------------------------------------------------

bool Builder::Fail(int line, const std::string& message) {
  error_.line = line;
  error_.message = message;
  return false;
}

bool Builder::ReadProperties(Component& c, ObjectDesc& desc) {
  const std::string context = desc.name + " (" + desc.class_name + ")";
  for (Property& p : desc.properties) {
    reader_.Start(context, p);
    if (!c.ReadProperty(reader_)) return false;
  }
  return true;
}

bool Builder::CreateChild(ObjectDesc& desc, Surface& surface) {
  const std::string context = desc.name + " (" + desc.class_name + ")";
  std::unique_ptr<Component> made = MakeComponent(desc.class_name);
  if (made == nullptr)
    return Fail(desc.line,
                "unknown class '" + desc.class_name + "' of component '" + desc.name + "'");
  if (desc.name.empty() || form_.FindComponent(desc.name) != nullptr || desc.name == form_.Name())
    return Fail(desc.line, "component name '" + desc.name + "' is empty or used twice");

  Component* c = made.get();
  form_.components_.push_back(std::move(made));
  lines_.push_back({c, desc.line, desc.class_name});
  c->Join(surface, desc.name);
  if (!ReadProperties(*c, desc)) return false;
  if (!c->Loaded()) return Fail(desc.line, "the window of " + context + " could not be made");
  ProfileMark("loaded", c->Name().c_str());

  if (!desc.children.empty()) {
    Surface* inner = c->ChildSurface();
    if (inner == nullptr)
      return Fail(desc.children.front().line, context + " cannot hold other components");
    for (ObjectDesc& child : desc.children)
      if (!CreateChild(child, *inner)) return false;
  }
  return true;
}

bool Builder::Build(ObjectDesc& root) {
  reader_.SetMethods(form_.PublishedMethods());
  form_.Named(root.name);
  if (!ReadProperties(form_, root)) return false;

  ProfileMark("form read");
  form_.CreateHandle();
  ProfileMark("form window made");
  if (form_.Handle() == nullptr) {
    // CreateHandle returns at once when CreateWindowEx fails: its error is still the thread's.
    const unsigned long error = GetLastError();
    return Fail(root.line, "the window of " + root.name + " (" + root.class_name +
                               ") could not be made (CreateWindowEx: error " +
                               std::to_string(error) + ")");
  }

  for (ObjectDesc& child : root.children)
    if (!CreateChild(child, *form_.surface_)) return false;

  // Every component is loaded: the shown windowed controls get their windows, parents first.
  // Made only now, each knows which later siblings lie above it.
  for (const auto& [component, line, cls] : lines_) {
    auto* windowed = dynamic_cast<WinControl*>(component);
    if (windowed == nullptr) continue;
    if (!windowed->MakeWindowAtStart())
      return Fail(line, "the window of " + component->Name() + " (" + cls + ") could not be made");
    ProfileMark(windowed->Handle() != nullptr ? "window made"
                : windowed->Waiting()           ? "window after the first frame"
                                                : "window when shown",
                component->Name().c_str());
  }
  ProfileMark("windows made");

  // Every component has its published field.
  const std::vector<PublishedField> fields = form_.PublishedFields();
  for (const auto& [component, line, cls] : lines_) {
    const PublishedField* field = nullptr;
    for (const auto& f : fields)
      if (SameName(f.name, component->Name().c_str())) field = &f;
    if (field == nullptr)
      return Fail(line, "component '" + component->Name() + "' (" + cls +
                            ") has no published field of that name");
    if (!field->assign(component))
      return Fail(line, "published field '" + component->Name() + "' cannot hold a " + cls);
  }

  ProfileMark("fields filled");
  return true;
}

}  // namespace forms::detail
