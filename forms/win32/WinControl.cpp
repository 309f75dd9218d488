// The windowed-control base: a child window of its parent, made when it is first shown, kept in
// the parent's stacking order, with the focus, the tab order and the mouse events of system
// controls. How its window is bound to it is in Binding.cpp.
#include <algorithm>
#include <utility>

#include "Internal.h"

namespace forms {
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

bool WinControl::MakeWindowAtStart() {
  // Shown now: its window is made now, unless nothing of it would be in the first frame. Hidden:
  // when it is first shown.
  const detail::Surface* surface = ParentSurface();
  const bool shown = visible_ && surface != nullptr && surface->Hwnd() != nullptr;
  if (!shown || handle_ != nullptr) return true;
  if (CoveredBySibling(false)) {
    waiting_ = true;
    if (Form* form = OwnerForm()) form->windows_waiting_ = true;
    return true;
  }
  CreateHandle();
  return handle_ != nullptr;
}

void WinControl::NewWindow(const wchar_t* window_class, DWORD style, DWORD ex_style,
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
  if (bound == nullptr) Subclass();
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

bool WinControl::CoveredBySibling(bool made) const {
  // Later siblings lie above: a shown one whose window holds all of this one covers it.
  const detail::Surface* surface = ParentSurface();
  if (surface == nullptr) return false;
  const RECT mine{left_, top_, left_ + width_, top_ + WindowHeight()};
  const auto [later, end] = LaterSiblings(surface->Children(), this);
  for (auto it = later; it != end; ++it) {
    if (!(*it)->IsWindowed()) continue;
    const auto* w = static_cast<const WinControl*>(*it);
    if ((made && w->handle_ == nullptr) || !w->visible_) continue;
    const RECT above{w->left_, w->top_, w->left_ + w->width_, w->top_ + w->WindowHeight()};
    RECT both;
    if (UnionRect(&both, &above, &mine) && EqualRect(&both, &above)) return true;
  }
  return false;
}

bool WinControl::HiddenBySibling() const { return CoveredBySibling(true); }

void WinControl::CreateHandles() {
  if (!visible_) return;
  waiting_ = false;
  if (handle_ == nullptr) {
    detail::Surface* surface = ParentSurface();
    if (surface == nullptr || surface->Hwnd() == nullptr) return;
    CreateHandle();
    if (handle_ == nullptr) return;
  }
  if (const detail::Surface* inner = ChildSurface())
    for (Control* child : inner->Children())
      if (child->IsWindowed()) static_cast<WinControl*>(child)->CreateHandles();
}

bool WinControl::CanFocus() const {
  if (handle_ == nullptr && !waiting_) return false;
  for (const Control* c = this; c != nullptr; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  Form* form = OwnerForm();
  return form != nullptr && IsWindowEnabled(form->Handle());
}

void WinControl::SetFocus() {
  if (waiting_) {
    if (Form* form = OwnerForm()) {
      form->focus_waiting_ = false;  // this control takes it, not the first tab stop
      form->MakeWaitingWindows();    // the focus cannot wait
    }
  }
  if (handle_ == nullptr) return;
  ::SetFocus(handle_);
  if (Form* form = OwnerForm()) form->FocusChanged(this);
}

bool WinControl::Focused() const {
  Form* form = OwnerForm();
  return handle_ != nullptr && form != nullptr && form->ActiveControl() == this;
}

void WinControl::SiblingsMayHaveMoved() {
  // A window that waits for the first frame because a sibling covered it may be uncovered now.
  if (Form* form = OwnerForm()) form->MakeWaitingWindows();
}

void WinControl::BoundsChanged(const RECT&) {
  SiblingsMayHaveMoved();
  if (handle_ != nullptr)
    SetWindowPos(handle_, nullptr, left_, top_, width_, WindowHeight(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinControl::VisibleChanged() {
  SiblingsMayHaveMoved();
  if (handle_ == nullptr)
    CreateHandles();  // made shown
  else
    ShowWindow(handle_, visible_ ? SW_SHOWNA : SW_HIDE);
  if (detail::Surface* s = ParentSurface())
    if (!visible_) s->ReleaseMouseFrom(this);
}

void WinControl::EnabledChanged() {
  if (handle_ != nullptr) EnableWindow(handle_, enabled_);
}

void WinControl::FontChanged() {
  if (handle_ != nullptr)
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), TRUE);
}

bool WinControl::HandleNotification(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

bool WinControl::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if ((msg == WM_PAINT || msg == WM_NCPAINT) && HiddenBySibling()) {
    ValidateRect(handle_, nullptr);
    result = 0;
    return true;
  }
  if (msg == WM_SETFOCUS)
    if (Form* form = OwnerForm()) form->FocusChanged(this);
  // A window of the library's own classes has a surface that routes its mouse.
  if (class_proc_ == nullptr) return false;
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

}  // namespace forms
