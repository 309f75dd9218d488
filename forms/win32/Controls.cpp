// The controls: drawn ones (picture, label, picture button) paint on their parent's surface;
// windowed ones (panel, memo, drop-down list, track bar) are child windows subclassed through us.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Internal.h"

namespace forms {

namespace {

using Names = detail::PropertyReader::Names;
const Names kAlignments = {{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}};

template <class T>
std::unique_ptr<Component> Make() {
  return std::make_unique<T>();
}

// The classes a description may name: one line each.
std::map<std::string, ComponentFactory>& ComponentClasses() {
  static std::map<std::string, ComponentFactory> classes = {
      {"TImage", &Make<Image>},       {"TLabel", &Make<Label>}, {"TPNGButton", &Make<PngButton>},
      {"TPanel", &Make<Panel>},       {"TMemo", &Make<Memo>},   {"TComboBox", &Make<ComboBox>},
      {"TTrackBar", &Make<TrackBar>}, {"TTimer", &Make<Timer>}, {"TXPManifest", &Make<XPManifest>},
  };
  return classes;
}

}  // namespace

void RegisterComponentClass(const std::string& class_name, ComponentFactory make) {
  ComponentClasses()[class_name] = make;
}

std::unique_ptr<Component> detail::MakeComponent(const std::string& class_name) {
  const auto& classes = ComponentClasses();
  const auto found = classes.find(class_name);
  return found != classes.end() ? found->second() : nullptr;
}

// ---- Component ----------------------------------------------------------------------------------

void Component::Join(detail::Surface& surface, const std::string& name) {
  name_ = name;
  form_ = &surface.OwnerForm();
}

bool Component::ReadProperty(detail::PropertyReader& reader) { return reader.Unknown(); }

// ---- Control ------------------------------------------------------------------------------------

void Control::Join(detail::Surface& surface, const std::string& name) {
  Component::Join(surface, name);
  parent_ = surface.OwnerPanel();
  font_ = parent_ != nullptr ? parent_->font_ : surface.OwnerForm().font_;
  color_ = parent_ != nullptr ? parent_->color_ : surface.OwnerForm().color_;
  surface.Add(this);
}

bool Control::ReadProperty(detail::PropertyReader& r) {
  constexpr long long kMin = -32768, kMax = 32767;
  if (r.Is("Left")) return r.Int(left_, kMin, kMax);
  if (r.Is("Top")) return r.Int(top_, kMin, kMax);
  if (r.Is("Width")) return r.Int(width_, 0, kMax);
  if (r.Is("Height")) return r.Int(height_, 0, kMax);
  if (r.Is("Visible")) return r.Bool(visible_);
  if (r.Is("Cursor")) return r.CursorValue(cursor_);
  if (r.Is("OnClick")) return r.Bind(OnClick);
  if (r.Is("OnMouseMove")) return r.Bind(OnMouseMove);
  if (r.Is("OnContextPopup")) return r.Bind(OnContextPopup);
  return Component::ReadProperty(r);
}

bool Control::ReadFontAndColor(detail::PropertyReader& r, bool& ok) {
  if (r.Name().rfind("Font.", 0) == 0) {
    parent_font_ = false;
    return r.FontProperty(font_, ok);
  }
  Form* form = OwnerForm();
  bool v = false;
  if (r.Is("ParentFont")) {
    ok = r.Bool(v);
    parent_font_ = v;
    if (v) font_ = parent_ != nullptr ? parent_->font_ : form->font_;
  } else if (r.Is("Color")) {
    ok = r.ColorValue(color_);
    parent_color_ = false;
  } else if (r.Is("ParentColor")) {
    ok = r.Bool(v);
    parent_color_ = v;
    if (v) color_ = parent_ != nullptr ? parent_->color_ : form->color_;
  } else {
    return false;
  }
  return true;
}

bool Control::Built() {
  Realize();
  return true;
}

detail::Surface* Control::ParentSurface() const {
  if (parent_ != nullptr) return &static_cast<Panel*>(parent_)->Surface();
  Form* form = OwnerForm();
  return form != nullptr ? form->surface_.get() : nullptr;
}

HFONT Control::FontHandle() const {
  Form* form = OwnerForm();
  return form != nullptr ? form->FontFor(font_) : nullptr;
}

void Control::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const RECT old = Bounds();
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  BoundsChanged(old);
}

void Control::BoundsChanged(const RECT& old_bounds) {
  if (detail::Surface* s = ParentSurface()) {
    s->InvalidateRect(old_bounds);
    s->InvalidateRect(Bounds());
  }
}

void Control::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  VisibleChanged();
}

void Control::VisibleChanged() {
  if (detail::Surface* s = ParentSurface()) {
    if (!visible_) s->Forget(this);
    s->InvalidateRect(Bounds());
  }
}

void Control::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  EnabledChanged();
}

void Control::Invalidate() {
  if (detail::Surface* s = ParentSurface()) s->InvalidateRect(Bounds());
}

RECT Control::BoundsInForm() const {
  POINT origin{0, 0};
  if (parent_ != nullptr) {
    const auto* panel = static_cast<const Panel*>(parent_);
    Form* form = OwnerForm();
    if (panel->Handle() != nullptr && form != nullptr && form->Handle() != nullptr) {
      MapWindowPoints(panel->Handle(), form->Handle(), &origin, 1);
    } else {
      const RECT p = panel->BoundsInForm();
      origin = {p.left + (panel->SingleBorder() ? 2 : 0), p.top + (panel->SingleBorder() ? 2 : 0)};
    }
  }
  return {origin.x + left_, origin.y + top_, origin.x + left_ + width_, origin.y + top_ + height_};
}

// ---- drawn controls -------------------------------------------------------------------------

bool Image::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Picture")) return r.PictureValue(picture_);
  return Control::ReadProperty(r);
}

void Image::SetPicture(PictureRef picture) {
  picture_ = std::move(picture);
  Invalidate();
}

void Image::Draw(detail::Canvas& canvas) const {
  if (picture_) canvas.DrawPicture(*picture_, left_, top_, Bounds());
}

bool Label::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("AutoSize")) return r.Bool(auto_size_);
  if (r.Is("Transparent")) return r.Bool(transparent_);
  if (r.Is("Alignment")) {
    int v = 0;
    if (!r.Enumeration(kAlignments, v)) return false;
    alignment_ = static_cast<Alignment>(v);
    return true;
  }
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return Control::ReadProperty(r);
}

void Label::SetCaption(const std::wstring& text) {
  if (text == caption_) return;
  caption_ = text;
  Fit();
  Invalidate();
}

void Label::Fit() {
  if (!auto_size_ || OwnerForm() == nullptr) return;
  detail::ScreenDc screen;
  detail::MemoryDc dc;
  detail::Selection select(dc.Get(), FontHandle());
  RECT r{0, 0, 0, 0};
  const std::wstring text = caption_.empty() ? L" " : caption_;
  DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_SINGLELINE | DT_TOP);
  SetBounds(left_, top_, caption_.empty() ? width_ : r.right, r.bottom);
}

void Label::Draw(detail::Canvas& canvas) const {
  const RECT r = Bounds();
  if (!transparent_) canvas.Fill(r, ResolveColor(color_));
  const UINT align = alignment_ == Alignment::Center  ? DT_CENTER
                     : alignment_ == Alignment::Right ? DT_RIGHT
                                                      : DT_LEFT;
  canvas.Text(caption_, r, FontHandle(), ResolveColor(font_.color), align);
}

bool PngButton::ReadProperty(detail::PropertyReader& r) {
  static const Names kButtonLayouts = {{"pbsImageAbove", 0}};  // the one with no caption to place
  int v = 0;
  if (r.Is("ImageNormal")) return r.PictureValue(normal_);
  if (r.Is("ImageOver")) return r.PictureValue(over_);
  if (r.Is("ImageDown")) return r.PictureValue(down_);
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("ButtonLayout")) return r.Enumeration(kButtonLayouts, v);
  return Control::ReadProperty(r);
}

PngButton::State PngButton::CurrentState() const {
  detail::Surface* s = ParentSurface();
  if (s == nullptr || !visible_) return State::Normal;
  if (s->Hover() == this) return s->Pressed() == this ? State::Pressed : State::Over;
  return State::Normal;
}

const PictureRef& PngButton::CurrentPicture() const {
  switch (CurrentState()) {
    case State::Pressed:
      return down_ && !down_->Empty() ? down_ : normal_;
    case State::Over:
      return over_ && !over_->Empty() ? over_ : normal_;
    default:
      return normal_;
  }
}

RECT PngButton::PictureRect() const {
  const PictureRef& p = CurrentPicture();
  if (!p || p->Empty()) return {0, 0, 0, 0};
  const int shift = CurrentState() == State::Pressed ? 2 : 0;
  const int x = (width_ - p->Width()) / 2 + shift;
  const int y = (height_ - p->Height()) / 2 + shift;
  return {x, y, x + p->Width(), y + p->Height()};
}

void PngButton::Draw(detail::Canvas& canvas) const {
  const PictureRef& p = CurrentPicture();
  if (!p) return;
  const RECT r = PictureRect();
  canvas.DrawPicture(*p, left_ + r.left, top_ + r.top, Bounds());
}

// ---- windowed controls ------------------------------------------------------------------------

namespace {

using Siblings = std::vector<Control*>;

// The controls made after `control` in the same parent, which lie above it.
std::pair<Siblings::const_iterator, Siblings::const_iterator> LaterSiblings(
    const Siblings& siblings, const Control* control) {
  const auto self = std::find(siblings.begin(), siblings.end(), control);
  return {self == siblings.end() ? self : std::next(self), siblings.end()};
}

}  // namespace

WinControl::~WinControl() { ReleaseHandle(); }

void WinControl::Join(detail::Surface& surface, const std::string& name) {
  int siblings = 0;  // tab order by default: after the windowed controls made before it
  for (const Control* s : surface.Children()) siblings += s->IsWindowed() ? 1 : 0;
  tab_order_ = siblings;
  Control::Join(surface, name);
}

bool WinControl::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("TabOrder")) return r.Int(tab_order_, 0, 32767);
  if (r.Is("TabStop")) return r.Bool(tab_stop_);
  return Control::ReadProperty(r);
}

bool WinControl::Built() {
  // Shown now: its window is made now. Hidden: when it is first shown.
  const detail::Surface* surface = ParentSurface();
  const bool shown = visible_ && surface != nullptr && surface->Hwnd() != nullptr;
  if (shown) Realize();
  return !shown || handle_ != nullptr;
}

void WinControl::ReleaseHandle() {
  if (handle_ == nullptr) return;
  // No message reaches this control while its window is taken down.
  const HWND h = std::exchange(handle_, nullptr);
  if (class_proc_ != nullptr)
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(class_proc_));
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  DestroyWindow(h);
}

void WinControl::CreateHandle(const wchar_t* window_class, DWORD style, DWORD ex_style,
                              detail::WindowOwner* bound) {
  detail::Surface* surface = ParentSurface();
  style |= WS_CHILD | WS_CLIPSIBLINGS;
  if (visible_) style |= WS_VISIBLE;
  if (!enabled_) style |= WS_DISABLED;
  if (tab_stop_) style |= WS_TABSTOP;
  static UINT next_id = 100;
  id_ = ++next_id;
  handle_ = CreateWindowExW(ex_style, window_class, L"", style, left_, top_, width_, WindowHeight(),
                            surface->Hwnd(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id_)),
                            GetModuleHandleW(nullptr), bound);
  if (handle_ == nullptr) return;
  if (bound == nullptr) {
    // A system control, subclassed by hand rather than through the common controls' subclass
    // chain, which looks its data up as a window property on every message (a round trip to the
    // server under Wine).
    SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    class_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
  }
  // Later controls lie above earlier ones, whatever order the system inserts children in: a
  // window made after some of its later siblings goes just beneath the nearest of them.
  HWND above = HWND_TOP;
  const auto [later, end] = LaterSiblings(surface->Children(), this);
  for (auto it = later; it != end; ++it) {
    if (!(*it)->IsWindowed()) continue;
    const auto* w = static_cast<const WinControl*>(*it);
    if (w->handle_ != nullptr) {
      above = w->handle_;
      break;
    }
  }
  SetWindowPos(handle_, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), FALSE);
}

bool WinControl::HiddenBySibling() const {
  // Later siblings lie above: the first shown one whose window holds all of this one hides it.
  const detail::Surface* surface = ParentSurface();
  if (surface == nullptr) return false;
  const RECT mine{left_, top_, left_ + width_, top_ + WindowHeight()};
  const auto [later, end] = LaterSiblings(surface->Children(), this);
  for (auto it = later; it != end; ++it) {
    if (!(*it)->IsWindowed()) continue;
    const auto* w = static_cast<const WinControl*>(*it);
    if (w->handle_ == nullptr || !w->visible_) continue;
    const RECT above{w->left_, w->top_, w->left_ + w->width_, w->top_ + w->WindowHeight()};
    RECT both;
    if (UnionRect(&both, &above, &mine) && EqualRect(&both, &above)) return true;
  }
  return false;
}

void WinControl::CreateWindows() {
  if (!visible_) return;
  if (handle_ == nullptr) {
    detail::Surface* surface = ParentSurface();
    if (surface == nullptr || surface->Hwnd() == nullptr) return;
    Realize();
    if (handle_ == nullptr) return;
  }
  if (const detail::Surface* inner = ChildSurface())
    for (Control* child : inner->Children())
      if (child->IsWindowed()) static_cast<WinControl*>(child)->CreateWindows();
}

bool WinControl::CanFocus() const {
  if (handle_ == nullptr) return false;
  for (const Control* c = this; c != nullptr; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  Form* form = OwnerForm();
  return form != nullptr && IsWindowEnabled(form->Handle());
}

void WinControl::SetFocus() {
  if (handle_ == nullptr) return;
  ::SetFocus(handle_);
  if (Form* form = OwnerForm()) form->FocusChanged(this);
}

bool WinControl::Focused() const {
  Form* form = OwnerForm();
  return handle_ != nullptr && form != nullptr && form->ActiveControl() == this;
}

void WinControl::BoundsChanged(const RECT&) {
  if (handle_ != nullptr)
    SetWindowPos(handle_, nullptr, left_, top_, width_, WindowHeight(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinControl::VisibleChanged() {
  if (handle_ == nullptr)
    CreateWindows();  // made shown
  else
    ShowWindow(handle_, visible_ ? SW_SHOWNA : SW_HIDE);
  if (detail::Surface* s = ParentSurface())
    if (!visible_) s->Forget(this);
}

void WinControl::EnabledChanged() {
  if (handle_ != nullptr) EnableWindow(handle_, enabled_);
}

void WinControl::FontChanged() {
  if (handle_ != nullptr)
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), TRUE);
}

bool WinControl::Notification(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

bool WinControl::OwnMessage(UINT msg, LRESULT& result) {
  if ((msg == WM_PAINT || msg == WM_NCPAINT) && HiddenBySibling()) {
    ValidateRect(handle_, nullptr);
    result = 0;
    return true;
  }
  if (msg == WM_SETFOCUS)
    if (Form* form = OwnerForm()) form->FocusChanged(this);
  return false;
}

bool WinControl::Intercept(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (OwnMessage(msg, result)) return true;
  switch (msg) {
    case WM_MOUSEMOVE:
      if (OnMouseMove)
        OnMouseMove(this, detail::ShiftFromKeys(wparam), static_cast<short>(LOWORD(lparam)),
                    static_cast<short>(HIWORD(lparam)));
      return false;
    case WM_LBUTTONDOWN:
      left_pressed_ = true;
      return false;
    case WM_LBUTTONUP: {
      const bool was_pressed = std::exchange(left_pressed_, false);
      result = CallClassProc(msg, wparam, lparam);
      RECT client;
      GetClientRect(handle_, &client);
      const POINT pt{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (was_pressed && PtInRect(&client, pt) && OnClick) OnClick(this);
      return true;
    }
    case WM_CONTEXTMENU: {
      if (reinterpret_cast<HWND>(wparam) != handle_ || !OnContextPopup) return false;
      POINT pt{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (pt.x == -1 && pt.y == -1) GetCursorPos(&pt);
      ScreenToClient(handle_, &pt);
      bool handled = false;
      OnContextPopup(this, pt, handled);
      result = 0;
      return handled;
    }
    default:
      return false;
  }
}

LRESULT WinControl::CallClassProc(UINT msg, WPARAM wparam, LPARAM lparam) const {
  return CallWindowProcW(class_proc_, handle_, msg, wparam, lparam);
}

LRESULT CALLBACK WinControl::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WinControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);  // not ours any more
  if (self->handle_ != hwnd) return CallWindowProcW(self->class_proc_, hwnd, msg, wparam, lparam);
  if (msg == WM_NCDESTROY) {
    // Destroyed by its parent: the window goes back to its class for its last message.
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->class_proc_));
    const LRESULT result = self->CallClassProc(msg, wparam, lparam);
    self->handle_ = nullptr;
    return result;
  }
  LRESULT result = 0;
  if (self->Intercept(msg, wparam, lparam, result)) return result;
  return self->CallClassProc(msg, wparam, lparam);
}

// ---- panel --------------------------------------------------------------------------------------

namespace {

const wchar_t* PanelClass() {
  static const wchar_t* name = detail::RegisterLibraryClass(L"FormsPanel");
  return name;
}

}  // namespace

Panel::Panel() = default;  // it gets its surface when it joins its form

Panel::~Panel() {
  ReleaseHandle();  // first, so that no message reaches the surface while it is taken down
}

void Panel::Join(detail::Surface& surface, const std::string& name) {
  surface_ = std::make_unique<detail::Surface>(surface.OwnerForm(), this);
  WinControl::Join(surface, name);
  color_ = kColorBtnFace;
  parent_color_ = false;
  tab_stop_ = false;
}

bool Panel::ReadProperty(detail::PropertyReader& r) {
  static const Names kBevels = {{"bvNone", 0}, {"bvLowered", 1}, {"bvRaised", 2}};
  static const Names kBorderStyles = {{"bsNone", 0}, {"bsSingle", 1}};
  int v = 0;
  if (r.Is("Caption")) return r.String(caption_);
  if (r.Is("BevelOuter")) {
    if (!r.Enumeration(kBevels, v)) return false;
    bevel_outer_ = static_cast<Bevel>(v);
    return true;
  }
  if (r.Is("BorderStyle")) {
    if (!r.Enumeration(kBorderStyles, v)) return false;
    single_border_ = v == 1;
    return true;
  }
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return WinControl::ReadProperty(r);
}

void Panel::Realize() {
  CreateHandle(PanelClass(), WS_CLIPCHILDREN, single_border_ ? WS_EX_CLIENTEDGE : 0, this);
}

void Panel::DrawBevel(HDC dc, RECT& client) const {
  if (bevel_outer_ == Bevel::Raised)
    DrawEdge(dc, &client, BDR_RAISEDOUTER, BF_RECT);
  else if (bevel_outer_ == Bevel::Lowered)
    DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
}

void Panel::ParentPictureChanged(const RECT& rect) {
  // Showing its parent's picture behind its children, it shows the change too.
  if (handle_ == nullptr || !visible_ || !surface_->ShowsParentPicture()) return;
  const RECT over = Bounds();
  RECT both;
  if (IntersectRect(&both, &over, &rect)) ::InvalidateRect(handle_, nullptr, FALSE);
}

LRESULT Panel::WindowMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) handle_ = hwnd;  // its window from the first message on
  if (hwnd != handle_) return DefWindowProcW(hwnd, msg, wparam, lparam);
  if (msg == WM_NCDESTROY) {
    handle_ = nullptr;  // destroyed with its parent
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  // Its surface routes its mouse to its drawn children or to the panel itself.
  LRESULT result = 0;
  if (OwnMessage(msg, result) || surface_->HandleMessage(msg, wparam, lparam, result))
    return result;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ---- memo ---------------------------------------------------------------------------------------

void Memo::Join(detail::Surface& surface, const std::string& name) {
  WinControl::Join(surface, name);
  color_ = kColorWindow;
  parent_color_ = false;
}

bool Memo::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Lines.Strings")) return r.Strings(lines_);
  if (r.Is("ReadOnly")) return r.Bool(read_only_);
  if (r.Is("Alignment")) {
    int v = 0;
    if (!r.Enumeration(kAlignments, v)) return false;
    alignment_ = static_cast<Label::Alignment>(v);
    return true;
  }
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return WinControl::ReadProperty(r);
}

void Memo::Realize() {
  DWORD style = ES_MULTILINE | ES_AUTOVSCROLL;
  if (read_only_) style |= ES_READONLY;
  if (alignment_ == Label::Alignment::Center) style |= ES_CENTER;
  if (alignment_ == Label::Alignment::Right) style |= ES_RIGHT;
  CreateHandle(L"EDIT", style, WS_EX_CLIENTEDGE);
  std::wstring text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i != 0) text += L"\r\n";
    text += lines_[i];
  }
  if (handle_ != nullptr) SetWindowTextW(handle_, text.c_str());
}

std::vector<std::wstring> Memo::Lines() const {
  if (handle_ == nullptr) return lines_;
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(handle_, text.data(), static_cast<int>(text.size()))));
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(L"\r\n", start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

bool Memo::Notification(UINT msg, WPARAM wparam, LPARAM, LRESULT& result) {
  if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLOREDIT) return false;
  const HDC dc = reinterpret_cast<HDC>(wparam);
  SetTextColor(dc, ResolveColor(font_.color));
  SetBkColor(dc, ResolveColor(color_));
  SetDCBrushColor(dc, ResolveColor(color_));
  result = reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
  return true;
}

// ---- drop-down list ------------------------------------------------------------------------

void ComboBox::Join(detail::Surface& surface, const std::string& name) {
  WinControl::Join(surface, name);
  color_ = kColorWindow;
  parent_color_ = false;
}

bool ComboBox::ReadProperty(detail::PropertyReader& r) {
  static const Names kComboStyles = {{"csDropDownList", 0}};
  int v = 0;
  if (r.Is("Items.Strings")) return r.Strings(items_);
  if (r.Is("ItemIndex")) return r.Int(item_index_, -1, 32767);
  if (r.Is("ItemHeight")) return r.Int(item_height_, 1, 255);
  if (r.Is("DropDownCount")) return r.Int(drop_down_count_, 1, 100);
  if (r.Is("Style")) return r.Enumeration(kComboStyles, v);
  if (r.Is("OnChange")) return r.Bind(OnChange);
  bool ok = false;
  if (ReadFontAndColor(r, ok)) return ok;
  return WinControl::ReadProperty(r);
}

int ComboBox::WindowHeight() const {
  // The window's height includes the dropped-down list.
  return height_ + drop_down_count_ * item_height_ + 2;
}

void ComboBox::Realize() {
  // Drawn by us, so that its rows have the described height on every system.
  CreateHandle(WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL,
               0);
  if (handle_ == nullptr) return;
  for (const auto& item : items_)
    SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // The closed box exactly as high as described, whatever frame the system draws around it
  // (Wine reads the field's height back larger than it was set: steer by the box alone).
  int field = static_cast<int>(SendMessageW(handle_, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int attempt = 0; attempt < 4; ++attempt) {
    RECT box;
    GetWindowRect(handle_, &box);
    const int off_by = height_ - static_cast<int>(box.bottom - box.top);
    if (off_by == 0 || field + off_by < 1) break;
    field += off_by;
    SendMessageW(handle_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
  SendMessageW(handle_, CB_SETMINVISIBLE, static_cast<WPARAM>(drop_down_count_), 0);
  SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
}

int ComboBox::ItemIndex() const {
  if (handle_ == nullptr) return item_index_;
  return static_cast<int>(SendMessageW(handle_, CB_GETCURSEL, 0, 0));
}

void ComboBox::SetItemIndex(int index) {
  if (index < -1 || index >= ItemCount()) index = -1;
  item_index_ = index;
  if (handle_ != nullptr) SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::wstring ComboBox::Text() const {
  const int i = ItemIndex();
  return i >= 0 && i < ItemCount() ? items_[static_cast<std::size_t>(i)] : std::wstring();
}

bool ComboBox::DroppedDown() const {
  return handle_ != nullptr && SendMessageW(handle_, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

bool ComboBox::Notification(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (msg == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
    // The selection field makes the closed box as high as described (3-pixel frame each side).
    measure->itemHeight = measure->itemID == static_cast<UINT>(-1)
                              ? static_cast<UINT>(std::max(height_ - 6, 1))
                              : static_cast<UINT>(item_height_);
    result = TRUE;
    return true;
  }
  if (msg == WM_DRAWITEM) {
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    const bool selected = draw->itemState & ODS_SELECTED;
    const HDC dc = draw->hDC;
    SetDCBrushColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHT) : ResolveColor(color_));
    FillRect(dc, &draw->rcItem, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    if (draw->itemID < items_.size()) {
      const std::wstring& text = items_[draw->itemID];
      detail::Selection select(dc, FontHandle());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ResolveColor(font_.color));
      RECT r = draw->rcItem;
      r.left += 2;
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    }
    if ((draw->itemState & ODS_FOCUS) && !(draw->itemState & ODS_NOFOCUSRECT))
      DrawFocusRect(dc, &draw->rcItem);
    result = TRUE;
    return true;
  }
  if (msg != WM_COMMAND || HIWORD(wparam) != CBN_SELCHANGE) return false;
  item_index_ = ItemIndex();
  result = 0;
  if (OnChange) OnChange(this);
  return true;
}

// ---- track bar ---------------------------------------------------------------------------------

bool TrackBar::ReadProperty(detail::PropertyReader& r) {
  static const Names kOrientations = {{"trHorizontal", 0}, {"trVertical", 1}};
  if (r.Is("Min")) return r.Int(min_);
  if (r.Is("Max")) return r.Int(max_);
  if (r.Is("Position")) return r.Int(position_);
  if (r.Is("LineSize")) return r.Int(line_size_, 1, INT_MAX);
  if (r.Is("PageSize")) return r.Int(page_size_, 1, INT_MAX);
  if (r.Is("SliderVisible")) return r.Bool(slider_visible_);
  if (r.Is("Orientation")) {
    int v = 0;
    if (!r.Enumeration(kOrientations, v)) return false;
    vertical_ = v == 1;
    return true;
  }
  if (r.Is("OnChange")) return r.Bind(OnChange);
  return WinControl::ReadProperty(r);
}

void TrackBar::Realize() {
  DWORD style = vertical_ ? TBS_VERT : TBS_HORZ;
  if (!slider_visible_) style |= TBS_NOTHUMB;
  CreateHandle(TRACKBAR_CLASSW, style, 0);
  if (handle_ == nullptr) return;
  SendMessageW(handle_, TBM_SETRANGEMIN, FALSE, min_);
  SendMessageW(handle_, TBM_SETRANGEMAX, FALSE, max_);
  SendMessageW(handle_, TBM_SETLINESIZE, 0, line_size_);
  SendMessageW(handle_, TBM_SETPAGESIZE, 0, page_size_);
  SendMessageW(handle_, TBM_SETPOS, TRUE, std::clamp(position_, min_, std::max(min_, max_)));
}

int TrackBar::Position() const {
  if (handle_ == nullptr) return position_;
  return static_cast<int>(SendMessageW(handle_, TBM_GETPOS, 0, 0));
}

void TrackBar::SetPosition(int v) {
  position_ = std::clamp(v, min_, std::max(min_, max_));
  if (handle_ != nullptr) SendMessageW(handle_, TBM_SETPOS, TRUE, position_);
}

bool TrackBar::Notification(UINT msg, WPARAM, LPARAM, LRESULT& result) {
  if (msg != WM_VSCROLL && msg != WM_HSCROLL) return false;
  position_ = Position();
  result = 0;
  if (OnChange) OnChange(this);
  return true;
}

bool TrackBar::Intercept(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (msg != WM_MOUSEWHEEL) return WinControl::Intercept(msg, wparam, lparam, result);
  // Our own wheel handling, the same on every system: one line per notch, up towards Min, with
  // the scroll notification the keys would send.
  wheel_rest_ += GET_WHEEL_DELTA_WPARAM(wparam);
  const HWND self = handle_;
  while (self != nullptr && IsWindow(self) && std::abs(wheel_rest_) >= WHEEL_DELTA) {
    const bool up = wheel_rest_ > 0;
    wheel_rest_ += up ? -WHEEL_DELTA : WHEEL_DELTA;
    SetPosition(Position() + (up ? -line_size_ : line_size_));
    SendMessageW(GetParent(self), vertical_ ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(up ? TB_LINEUP : TB_LINEDOWN, 0), reinterpret_cast<LPARAM>(self));
  }
  result = 0;
  return true;
}

// ---- timer --------------------------------------------------------------------------------------

void Timer::Join(detail::Surface& surface, const std::string& name) {
  Component::Join(surface, name);
  id_ = OwnerForm()->NextTimerId();
}

bool Timer::ReadProperty(detail::PropertyReader& r) {
  if (r.Is("Enabled")) return r.Bool(enabled_);
  if (r.Is("Interval")) {
    int v = 0;
    if (!r.Int(v, 0, INT_MAX)) return false;
    interval_ = static_cast<unsigned>(v);
    return true;
  }
  if (r.Is("OnTimer")) return r.Bind(OnTimer);
  return Component::ReadProperty(r);
}

bool Timer::Built() {
  Update();
  return true;
}

Timer::~Timer() {
  Form* form = OwnerForm();
  if (running_ && form != nullptr && form->Handle() != nullptr) KillTimer(form->Handle(), id_);
}

void Timer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Update();
}

void Timer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Form* form = OwnerForm();
  if (running_ && form != nullptr && form->Handle() != nullptr) KillTimer(form->Handle(), id_);
  running_ = false;
  Update();
}

void Timer::Update() {
  Form* form = OwnerForm();
  const HWND window = form != nullptr ? form->Handle() : nullptr;
  const bool want = enabled_ && interval_ > 0 && window != nullptr;
  if (want == running_) return;
  if (want)
    running_ = SetTimer(window, id_, interval_, nullptr) != 0;
  else {
    KillTimer(window, id_);
    running_ = false;
  }
}

}  // namespace forms
