// The binding of windows to their objects, the one way for each kind of window: the library's own
// classes (form, panel, the application's owner window) share one window procedure that ties the
// window to its owner at WM_NCCREATE; a system control (edit, combo box, track bar) gets our
// procedure in front of its class's. Both find the object in the window's user data, read
// in-process on every message, and both let go at WM_NCDESTROY.
#include <utility>

#include "Internal.h"

namespace forms {
namespace detail {
namespace {

LRESULT CALLBACK LibraryWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* created =
        static_cast<WindowOwner*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    if (created != nullptr) created->BoundHandle() = hwnd;  // its window from the first message on
  }
  auto* owner = reinterpret_cast<WindowOwner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Unbound, or an owner that has let go of this window already.
  if (owner == nullptr || owner->BoundHandle() != hwnd)
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  if (msg == WM_NCDESTROY) {  // its last message: destroyed with its parent
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    owner->BoundHandle() = nullptr;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
  LRESULT result = 0;
  if (owner->HandleMessage(msg, wparam, lparam, result)) return result;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

const wchar_t* RegisterLibraryClass(const wchar_t* name, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = LibraryWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  RegisterClassExW(&wc);
  return name;
}

}  // namespace detail

// ---- system controls --------------------------------------------------------------------------

void WinControl::Subclass() {
  // Subclassed by hand rather than through the common controls' subclass chain, which looks its
  // data up as a window property on every message (a round trip to the server under Wine).
  SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  class_proc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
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
  if (self->HandleMessage(msg, wparam, lparam, result)) return result;
  return self->CallClassProc(msg, wparam, lparam);
}

}  // namespace forms
