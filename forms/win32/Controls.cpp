// The controls: drawn ones (picture, label, picture button) paint on their parent's surface;
// windowed ones (panel, memo, drop-down list, track bar) are child windows subclassed through us.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

#include "Internal.h"

namespace forms {

// ---- Control ------------------------------------------------------------------------------------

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

void Image::SetPicture(PictureRef picture) {
  picture_ = std::move(picture);
  Invalidate();
}

void Image::Draw(detail::Canvas& canvas) const {
  if (picture_) canvas.DrawPicture(*picture_, left_, top_, Bounds());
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

void WinControl::ReleaseHandle() {
  if (handle_ == nullptr) return;
  // No message reaches this control while its window is taken down.
  const HWND h = std::exchange(handle_, nullptr);
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(class_proc_));
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  DestroyWindow(h);
}

void WinControl::CreateHandle(const wchar_t* window_class, DWORD style, DWORD ex_style) {
  detail::Surface* surface = ParentSurface();
  style |= WS_CHILD | WS_CLIPSIBLINGS;
  if (visible_) style |= WS_VISIBLE;
  if (!enabled_) style |= WS_DISABLED;
  if (tab_stop_) style |= WS_TABSTOP;
  static UINT next_id = 100;
  id_ = ++next_id;
  handle_ = CreateWindowExW(ex_style, window_class, L"", style, left_, top_, width_, WindowHeight(),
                            surface->Hwnd(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id_)),
                            GetModuleHandleW(nullptr), this);
  if (handle_ == nullptr) return;
  // Subclassed by hand rather than through the common controls' subclass chain, which looks its
  // data up as a window property on every message (a round trip to the server under Wine).
  SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  class_proc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
  // Later controls lie above earlier ones, whatever order the system inserts children in: a
  // window made after some of its later siblings goes just beneath the nearest of them.
  HWND above = HWND_TOP;
  const auto [later, end] = LaterSiblings(surface->Children(), this);
  for (auto it = later; it != end; ++it) {
    const auto* w = dynamic_cast<const WinControl*>(*it);
    if (w != nullptr && w->handle_ != nullptr) {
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
    const auto* w = dynamic_cast<const WinControl*>(*it);
    if (w == nullptr || w->handle_ == nullptr || !w->visible_) continue;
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
  if (auto* panel = dynamic_cast<Panel*>(this))
    for (Control* child : panel->Surface().Children())
      if (auto* w = dynamic_cast<WinControl*>(child)) w->CreateWindows();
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

bool WinControl::Intercept(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if ((msg == WM_PAINT || msg == WM_NCPAINT) && HiddenBySibling()) {
    ValidateRect(handle_, nullptr);
    result = 0;
    return true;
  }
  if (msg == WM_SETFOCUS) {
    if (Form* form = OwnerForm()) form->FocusChanged(this);
    return false;
  }
  // A panel's surface routes its mouse to its drawn children or to the panel itself.
  if (dynamic_cast<Panel*>(this) != nullptr) return false;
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

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // The user data holds the control (as WinControl::CreateHandle passes it and keeps it).
  auto* panel =
      static_cast<Panel*>(reinterpret_cast<WinControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
  LRESULT result = 0;
  if (panel != nullptr && panel->Handle() == hwnd &&
      panel->Surface().HandleMessage(msg, wparam, lparam, result))
    return result;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

const wchar_t* PanelClass() {
  static const wchar_t* name = detail::RegisterLibraryClass(L"FormsPanel", PanelProc);
  return name;
}

}  // namespace

Panel::Panel() = default;  // the builder gives it its surface once it knows the form

Panel::~Panel() {
  ReleaseHandle();  // first, so that no message reaches the surface while it is taken down
}

void Panel::Realize() {
  CreateHandle(PanelClass(), WS_CLIPCHILDREN, single_border_ ? WS_EX_CLIENTEDGE : 0);
}

// ---- memo ---------------------------------------------------------------------------------------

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
