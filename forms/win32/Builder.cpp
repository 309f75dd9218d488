// Builds a form from its description: the components in order, each property checked against
// what its class knows, the published fields filled and the handlers bound by name. Anything the
// library does not know is an error naming it and its line.
#include <climits>

#include "Internal.h"

namespace forms::detail {
namespace {

using Names = std::vector<std::pair<const char*, int>>;

const Names kBooleans = {{"False", 0}, {"True", 1}};
const Names kAlignments = {{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}};
const Names kCharsets = {{"ANSI_CHARSET", ANSI_CHARSET},
                         {"DEFAULT_CHARSET", DEFAULT_CHARSET},
                         {"SYMBOL_CHARSET", SYMBOL_CHARSET}};
const Names kCursors = {{"crDefault", kCursorDefault},
                        {"crArrow", kCursorArrow},
                        {"crIBeam", kCursorIBeam},
                        {"crSizeAll", kCursorSizeAll},
                        {"crHandPoint", kCursorHandPoint}};
const Names kBevels = {{"bvNone", 0}, {"bvLowered", 1}, {"bvRaised", 2}};
const Names kBorderStyles = {{"bsNone", 0}, {"bsSingle", 1}};
// The desktop spans every monitor; the screen is the primary one.
const Names kPositions = {{"poDesigned", 0}, {"poDesktopCenter", 1}, {"poScreenCenter", 2}};
const Names kOrientations = {{"trHorizontal", 0}, {"trVertical", 1}};
const Names kComboStyles = {{"csDropDownList", 0}};
const Names kButtonLayouts = {{"pbsImageAbove", 0}};  // the only one with no caption to place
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

bool Builder::Fail(int line, const std::string& message) {
  error_.line = line;
  error_.message = message;
  return false;
}

// ---- values -------------------------------------------------------------------------------------

#define FORMS_EXPECT(p, k, what)                                                             \
  if ((p).value.kind != (k))                                                                 \
  return Fail((p).line, (p).name + " of " + context_ + ": expected " + (what) + ", found " + \
                            KindName((p).value.kind))

bool Builder::Int(const Property& p, int& out, long long lo, long long hi) {
  FORMS_EXPECT(p, Value::Kind::Integer, "an integer");
  if (p.value.integer < lo || p.value.integer > hi)
    return Fail(p.line, p.name + " of " + context_ + ": " + std::to_string(p.value.integer) +
                            " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  out = static_cast<int>(p.value.integer);
  return true;
}

bool Builder::Enumeration(const Property& p, const Names& names, int& out) {
  FORMS_EXPECT(p, Value::Kind::Identifier, "an identifier");
  for (const auto& [name, value] : names) {
    if (p.value.text == name) {
      out = value;
      return true;
    }
  }
  return Fail(p.line, p.name + " of " + context_ + ": unknown value '" + p.value.text + "'");
}

bool Builder::Bool(const Property& p, bool& out) {
  int v = 0;
  if (!Enumeration(p, kBooleans, v)) return false;
  out = v != 0;
  return true;
}

bool Builder::String(const Property& p, std::wstring& out) {
  FORMS_EXPECT(p, Value::Kind::String, "a string");
  out = Widen(p.value.text);
  return true;
}

bool Builder::Strings(const Property& p, std::vector<std::wstring>& out) {
  FORMS_EXPECT(p, Value::Kind::StringList, "a list of strings");
  out.clear();
  for (const auto& s : p.value.items) out.push_back(Widen(s));
  return true;
}

bool Builder::ColorValue(const Property& p, Color& out) {
  if (p.value.kind == Value::Kind::Integer) {
    const long long v = p.value.integer;
    if (v < INT_MIN || v > 0xFFFFFF)
      return Fail(p.line,
                  p.name + " of " + context_ + ": " + std::to_string(v) + " is not a colour");
    // Negative numbers name system colours (their low byte is the index).
    out = v < 0 ? (kSystemColor | static_cast<Color>(v & 0xFF)) : static_cast<Color>(v);
    return true;
  }
  FORMS_EXPECT(p, Value::Kind::Identifier, "a colour");
  for (const auto& [name, value] : kColors) {
    if (p.value.text == name) {
      out = value;
      return true;
    }
  }
  return Fail(p.line, p.name + " of " + context_ + ": unknown colour '" + p.value.text + "'");
}

bool Builder::CursorValue(const Property& p, int& out) {
  if (p.value.kind == Value::Kind::Integer) return Int(p, out, -32768, 32767);
  return Enumeration(p, kCursors, out);
}

bool Builder::PictureValue(const Property& p, PictureRef& out) {
  FORMS_EXPECT(p, Value::Kind::Picture, "a picture");
  out = Picture::FromPngOnDemand(p.value.bytes);  // decoded when first drawn
  return true;
}

bool Builder::Unknown(const Property& p) {
  return Fail(p.line, "unknown property '" + p.name + "' of " + context_);
}

// ---- events -------------------------------------------------------------------------------------

const PublishedMethod* Builder::Method(const Property& p, PublishedMethod::Kind kind) {
  if (p.value.kind != Value::Kind::Identifier) {
    Fail(p.line,
         p.name + " of " + context_ + ": expected a handler name, found " + KindName(p.value.kind));
    return nullptr;
  }
  for (const auto& m : methods_) {
    if (lstrcmpiA(m.name, p.value.text.c_str()) != 0) continue;
    if (m.kind != kind) {
      Fail(p.line, p.name + " of " + context_ + ": handler '" + p.value.text +
                       "' is not of the right kind; the event needs " + EventKindName(kind));
      return nullptr;
    }
    return &m;
  }
  Fail(p.line, p.name + " of " + context_ + ": unknown handler '" + p.value.text + "'");
  return nullptr;
}

bool Builder::Bind(const Property& p, NotifyEvent& event) {
  const PublishedMethod* m = Method(p, PublishedMethod::Kind::Notify);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->notify](Object* sender) { (form->*f)(sender); };
  return true;
}

bool Builder::Bind(const Property& p, MouseMoveEvent& event) {
  const PublishedMethod* m = Method(p, PublishedMethod::Kind::MouseMove);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->mouse_move](Object* sender, ShiftState shift, int x, int y) {
    (form->*f)(sender, shift, x, y);
  };
  return true;
}

bool Builder::Bind(const Property& p, ContextPopupEvent& event) {
  const PublishedMethod* m = Method(p, PublishedMethod::Kind::ContextPopup);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->context_popup](Object* sender, POINT pos, bool& handled) {
    (form->*f)(sender, pos, handled);
  };
  return true;
}

bool Builder::Bind(const Property& p, CloseEvent& event) {
  const PublishedMethod* m = Method(p, PublishedMethod::Kind::Close);
  if (m == nullptr) return false;
  event = [form = &form_, f = m->close](Object* sender, CloseAction& action) {
    (form->*f)(sender, action);
  };
  return true;
}

// ---- properties ---------------------------------------------------------------------------------

bool Builder::FontProperty(FontSpec& font, const Property& p, bool& ok) {
  const std::string& n = p.name;
  if (n == "Font.Name") {
    ok = String(p, font.name);
  } else if (n == "Font.Height") {
    ok = Int(p, font.height, -1000, 1000);
  } else if (n == "Font.Color") {
    ok = ColorValue(p, font.color);
  } else if (n == "Font.Charset") {
    ok = p.value.kind == Value::Kind::Integer ? Int(p, font.charset, 0, 255)
                                              : Enumeration(p, kCharsets, font.charset);
  } else if (n == "Font.Style") {
    if (p.value.kind != Value::Kind::Set) {
      ok =
          Fail(p.line, n + " of " + context_ + ": expected a set, found " + KindName(p.value.kind));
      return true;
    }
    int styles = 0;
    for (const auto& item : p.value.items) {
      int bit = 0;
      for (const auto& [name, value] : kFontStyles)
        if (item == name) bit = value;
      if (bit == 0) {
        ok = Fail(p.line, n + " of " + context_ + ": unknown value '" + item + "'");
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

bool Builder::ParentFontAndColor(Control& c, const Property& p, bool& ok) {
  if (p.name.rfind("Font.", 0) == 0) {
    c.parent_font_ = false;
    return FontProperty(c.font_, p, ok);
  }
  const FontSpec& parent_font = c.parent_ != nullptr ? c.parent_->font_ : form_.font_;
  const Color parent_color = c.parent_ != nullptr ? c.parent_->color_ : form_.color_;
  bool v = false;
  if (p.name == "ParentFont") {
    ok = Bool(p, v);
    c.parent_font_ = v;
    if (v) c.font_ = parent_font;
  } else if (p.name == "Color") {
    ok = ColorValue(p, c.color_);
    c.parent_color_ = false;
  } else if (p.name == "ParentColor") {
    ok = Bool(p, v);
    c.parent_color_ = v;
    if (v) c.color_ = parent_color;
  } else {
    return false;
  }
  return true;
}

bool Builder::ControlProperty(Control& c, const Property& p, bool& ok) {
  const std::string& n = p.name;
  constexpr long long kMin = -32768, kMax = 32767;
  if (n == "Left") {
    ok = Int(p, c.left_, kMin, kMax);
  } else if (n == "Top") {
    ok = Int(p, c.top_, kMin, kMax);
  } else if (n == "Width") {
    ok = Int(p, c.width_, 0, kMax);
  } else if (n == "Height") {
    ok = Int(p, c.height_, 0, kMax);
  } else if (n == "Visible") {
    ok = Bool(p, c.visible_);
  } else if (n == "Cursor") {
    ok = CursorValue(p, c.cursor_);
  } else if (n == "OnClick") {
    ok = Bind(p, c.OnClick);
  } else if (n == "OnMouseMove") {
    ok = Bind(p, c.OnMouseMove);
  } else if (n == "OnContextPopup") {
    ok = Bind(p, c.OnContextPopup);
  } else {
    return false;
  }
  return true;
}

bool Builder::WinControlProperty(WinControl& c, const Property& p, bool& ok) {
  if (p.name == "TabOrder") {
    ok = Int(p, c.tab_order_, 0, 32767);
  } else if (p.name == "TabStop") {
    ok = Bool(p, c.tab_stop_);
  } else {
    return ControlProperty(c, p, ok);
  }
  return true;
}

bool Builder::ApplyForm(const Property& p) {
  Form& f = form_;
  const std::string& n = p.name;
  int v = 0;
  if (n == "Left") return Int(p, f.left_, -32768, 32767);
  if (n == "Top") return Int(p, f.top_, -32768, 32767);
  if (n == "ClientWidth") return Int(p, f.client_width_, 0, 32767);
  if (n == "ClientHeight") return Int(p, f.client_height_, 0, 32767);
  if (n == "Caption") return String(p, f.caption_);
  if (n == "Color") return ColorValue(p, f.color_);
  if (n == "TransparentColor") return Bool(p, f.transparent_color_);
  if (n == "TransparentColorValue") return ColorValue(p, f.transparent_color_value_);
  if (n == "AlphaBlend") return Bool(p, f.alpha_blend_);
  if (n == "AlphaBlendValue") {
    if (!Int(p, v, 0, 255)) return false;
    f.alpha_ = static_cast<std::uint8_t>(v);
    return true;
  }
  if (n == "BorderStyle") {
    // Our forms are borderless popups; a frame is not something this library draws.
    if (!Enumeration(p, kBorderStyles, v)) return false;
    if (v != 0) return Fail(p.line, n + " of " + context_ + ": only bsNone is supported");
    return true;
  }
  if (n == "Position") {
    if (!Enumeration(p, kPositions, v)) return false;
    f.position_ = static_cast<Form::Position>(v);
    return true;
  }
  if (n == "OnCreate") return Bind(p, f.OnCreate);
  if (n == "OnShow") return Bind(p, f.OnShow);
  if (n == "OnPaint") return Bind(p, f.OnPaint);
  if (n == "OnClose") return Bind(p, f.OnClose);
  bool ok = false;
  if (FontProperty(f.font_, p, ok)) return ok;
  return Unknown(p);
}

bool Builder::ApplyComponent(Component& c, const Property& p) {
  const std::string& n = p.name;
  bool ok = false;
  int v = 0;
  if (auto* t = dynamic_cast<Timer*>(&c)) {
    if (n == "Enabled") return Bool(p, t->enabled_);
    if (n == "Interval") {
      if (!Int(p, v, 0, INT_MAX)) return false;
      t->interval_ = static_cast<unsigned>(v);
      return true;
    }
    if (n == "OnTimer") return Bind(p, t->OnTimer);
    return Unknown(p);
  }
  if (dynamic_cast<XPManifest*>(&c) != nullptr) return Unknown(p);

  if (auto* image = dynamic_cast<Image*>(&c)) {
    if (n == "Picture") return PictureValue(p, image->picture_);
    if (ControlProperty(*image, p, ok)) return ok;
  } else if (auto* label = dynamic_cast<Label*>(&c)) {
    if (n == "Caption") return String(p, label->caption_);
    if (n == "AutoSize") return Bool(p, label->auto_size_);
    if (n == "Transparent") return Bool(p, label->transparent_);
    if (n == "Alignment") {
      if (!Enumeration(p, kAlignments, v)) return false;
      label->alignment_ = static_cast<Label::Alignment>(v);
      return true;
    }
    if (ParentFontAndColor(*label, p, ok) || ControlProperty(*label, p, ok)) return ok;
  } else if (auto* button = dynamic_cast<PngButton*>(&c)) {
    if (n == "ImageNormal") return PictureValue(p, button->normal_);
    if (n == "ImageOver") return PictureValue(p, button->over_);
    if (n == "ImageDown") return PictureValue(p, button->down_);
    if (n == "Caption") return String(p, button->caption_);
    if (n == "ButtonLayout") return Enumeration(p, kButtonLayouts, v);
    if (ControlProperty(*button, p, ok)) return ok;
  } else if (auto* panel = dynamic_cast<Panel*>(&c)) {
    if (n == "Caption") return String(p, panel->caption_);
    if (n == "BevelOuter") {
      if (!Enumeration(p, kBevels, v)) return false;
      panel->bevel_outer_ = static_cast<Panel::Bevel>(v);
      return true;
    }
    if (n == "BorderStyle") {
      if (!Enumeration(p, kBorderStyles, v)) return false;
      panel->single_border_ = v == 1;
      return true;
    }
    if (ParentFontAndColor(*panel, p, ok) || WinControlProperty(*panel, p, ok)) return ok;
  } else if (auto* memo = dynamic_cast<Memo*>(&c)) {
    if (n == "Lines.Strings") return Strings(p, memo->lines_);
    if (n == "ReadOnly") return Bool(p, memo->read_only_);
    if (n == "Alignment") {
      if (!Enumeration(p, kAlignments, v)) return false;
      memo->alignment_ = static_cast<Label::Alignment>(v);
      return true;
    }
    if (ParentFontAndColor(*memo, p, ok) || WinControlProperty(*memo, p, ok)) return ok;
  } else if (auto* combo = dynamic_cast<ComboBox*>(&c)) {
    if (n == "Items.Strings") return Strings(p, combo->items_);
    if (n == "ItemIndex") return Int(p, combo->item_index_, -1, 32767);
    if (n == "ItemHeight") return Int(p, combo->item_height_, 1, 255);
    if (n == "DropDownCount") return Int(p, combo->drop_down_count_, 1, 100);
    if (n == "Style") return Enumeration(p, kComboStyles, v);
    if (n == "OnChange") return Bind(p, combo->OnChange);
    if (ParentFontAndColor(*combo, p, ok) || WinControlProperty(*combo, p, ok)) return ok;
  } else if (auto* track = dynamic_cast<TrackBar*>(&c)) {
    if (n == "Min") return Int(p, track->min_);
    if (n == "Max") return Int(p, track->max_);
    if (n == "Position") return Int(p, track->position_);
    if (n == "LineSize") return Int(p, track->line_size_, 1, INT_MAX);
    if (n == "PageSize") return Int(p, track->page_size_, 1, INT_MAX);
    if (n == "SliderVisible") return Bool(p, track->slider_visible_);
    if (n == "Orientation") {
      if (!Enumeration(p, kOrientations, v)) return false;
      track->vertical_ = v == 1;
      return true;
    }
    if (n == "OnChange") return Bind(p, track->OnChange);
    if (WinControlProperty(*track, p, ok)) return ok;
  }
  return Unknown(p);
}

// ---- components ---------------------------------------------------------------------------------

bool Builder::CreateChild(const ObjectDesc& desc, Panel* parent) {
  context_ = desc.name + " (" + desc.class_name + ")";
  const std::string& cls = desc.class_name;
  std::unique_ptr<Component> made;
  if (cls == "TImage") {
    made = std::make_unique<Image>();
  } else if (cls == "TLabel") {
    made = std::make_unique<Label>();
  } else if (cls == "TPNGButton") {
    made = std::make_unique<PngButton>();
  } else if (cls == "TPanel") {
    made = std::make_unique<Panel>();
  } else if (cls == "TMemo") {
    made = std::make_unique<Memo>();
  } else if (cls == "TComboBox") {
    made = std::make_unique<ComboBox>();
  } else if (cls == "TTrackBar") {
    made = std::make_unique<TrackBar>();
  } else if (cls == "TTimer") {
    made = std::make_unique<Timer>();
  } else if (cls == "TXPManifest") {
    made = std::make_unique<XPManifest>();
  } else {
    return Fail(desc.line, "unknown class '" + cls + "' of component '" + desc.name + "'");
  }
  if (desc.name.empty() || form_.FindComponent(desc.name) != nullptr || desc.name == form_.name_)
    return Fail(desc.line, "component name '" + desc.name + "' is empty or used twice");

  Component* c = made.get();
  c->name_ = desc.name;
  c->form_ = &form_;
  form_.components_.push_back(std::move(made));
  lines_.push_back({c, desc.line, cls});

  if (auto* control = dynamic_cast<Control*>(c)) {
    Surface& surface = parent != nullptr ? parent->Surface() : *form_.surface_;
    control->parent_ = parent;
    control->font_ = parent != nullptr ? parent->font_ : form_.font_;
    control->color_ = parent != nullptr ? parent->color_ : form_.color_;
    if (auto* w = dynamic_cast<WinControl*>(control)) {
      int siblings = 0;
      for (Control* s : surface.Children()) siblings += s->IsWindowed() ? 1 : 0;
      w->tab_order_ = siblings;
    }
    if (auto* panel = dynamic_cast<Panel*>(control)) {
      panel->surface_ = std::make_unique<Surface>(form_, panel);
      panel->color_ = kColorBtnFace;
      panel->parent_color_ = false;
      panel->tab_stop_ = false;
    }
    if (dynamic_cast<Memo*>(control) != nullptr || dynamic_cast<ComboBox*>(control) != nullptr) {
      control->color_ = kColorWindow;
      control->parent_color_ = false;
    }
    surface.Add(control);
  }
  if (auto* timer = dynamic_cast<Timer*>(c)) timer->id_ = form_.NextTimerId();

  for (const Property& p : desc.properties) {
    context_ = desc.name + " (" + cls + ")";
    if (!ApplyComponent(*c, p)) return false;
  }

  if (auto* w = dynamic_cast<WinControl*>(c)) {
    // Shown now: its window is made now. Hidden: when it is first shown.
    const bool shown = w->Visible() && w->ParentSurface()->Hwnd() != nullptr;
    if (shown) w->Realize();
    if (shown && w->Handle() == nullptr)
      return Fail(desc.line, "the window of " + context_ + " could not be made");
  } else if (auto* control = dynamic_cast<Control*>(c)) {
    control->Realize();
  } else if (auto* timer = dynamic_cast<Timer*>(c)) {
    timer->Update();
  }

  if (!desc.children.empty()) {
    auto* panel = dynamic_cast<Panel*>(c);
    if (panel == nullptr)
      return Fail(desc.children.front().line, context_ + " cannot hold other components");
    for (const ObjectDesc& child : desc.children)
      if (!CreateChild(child, panel)) return false;
  }
  return true;
}

bool Builder::Build(const ObjectDesc& root) {
  methods_ = form_.PublishedMethods();
  form_.name_ = root.name;
  context_ = root.name + " (" + root.class_name + ")";
  for (const Property& p : root.properties)
    if (!ApplyForm(p)) return false;

  form_.CreateHandle();
  if (form_.Handle() == nullptr)
    return Fail(root.line, "the window of " + context_ + " could not be made");

  for (const ObjectDesc& child : root.children)
    if (!CreateChild(child, nullptr)) return false;

  // Every component has its published field.
  const std::vector<PublishedField> fields = form_.PublishedFields();
  for (const auto& [component, line, cls] : lines_) {
    const PublishedField* field = nullptr;
    for (const auto& f : fields)
      if (lstrcmpiA(f.name, component->Name().c_str()) == 0) field = &f;
    if (field == nullptr)
      return Fail(line, "component '" + component->Name() + "' (" + cls +
                            ") has no published field of that name");
    if (!field->assign(component))
      return Fail(line, "published field '" + component->Name() + "' cannot hold a " + cls);
  }

  if (form_.position_ == Form::Position::DesktopCenter) {
    form_.left_ = GetSystemMetrics(SM_XVIRTUALSCREEN) +
                  (GetSystemMetrics(SM_CXVIRTUALSCREEN) - form_.client_width_) / 2;
    form_.top_ = GetSystemMetrics(SM_YVIRTUALSCREEN) +
                 (GetSystemMetrics(SM_CYVIRTUALSCREEN) - form_.client_height_) / 2;
  } else if (form_.position_ == Form::Position::ScreenCenter) {
    form_.left_ = (GetSystemMetrics(SM_CXSCREEN) - form_.client_width_) / 2;
    form_.top_ = (GetSystemMetrics(SM_CYSCREEN) - form_.client_height_) / 2;
  }
  SetWindowPos(form_.Handle(), nullptr, form_.left_, form_.top_, form_.client_width_,
               form_.client_height_, SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

}  // namespace forms::detail
