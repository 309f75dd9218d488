// What the in-process window tests share, whatever window they drive: handling messages until a
// condition holds, with a time limit; mouse input delivered to the window that the window system
// would give it; what a window paints, read back as pixels; the program's resources, found by the
// library's own lookup.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Forms.h"
#include "Internal.h"

namespace gui_test {

// Runs `pump` (which handles the queued messages) until the condition holds or the time is up;
// answers the condition.
inline bool PumpUntil(const std::function<void()>& pump, const std::function<bool()>& condition,
                      int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pump();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

// The window that the mouse reaches at a client point of `top`, as the window system picks it:
// the window that has the mouse captured if there is one, else the deepest child window there
// that is visible and enabled (else `top`). `pt` comes back in that window's client coordinates.
inline HWND MouseWindow(HWND top, POINT& pt) {
  if (HWND capture = GetCapture()) {
    MapWindowPoints(top, capture, &pt, 1);
    return capture;
  }
  HWND h = top;
  for (;;) {
    HWND child = ChildWindowFromPointEx(h, pt, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
    if (child == nullptr || child == h) return h;
    MapWindowPoints(h, child, &pt, 1);
    h = child;
  }
}

// Sends one mouse message for a client point of `top` to the window that the mouse reaches there,
// in its coordinates; the handlers have run when it returns.
inline void SendMouse(HWND top, UINT msg, int x, int y, WPARAM keys = 0) {
  POINT pt{x, y};
  const HWND target = MouseWindow(top, pt);
  SendMessageW(target, msg, keys, MAKELPARAM(pt.x, pt.y));
}

// What a window paints, read back through WM_PRINTCLIENT into a 32-bit bitmap (0x00RRGGBB).
class Snapshot {
 public:
  explicit Snapshot(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    width_ = r.right;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = r.right;
    info.bmiHeader.biHeight = -r.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    forms::detail::MemoryDc dc;
    forms::detail::GdiObject bitmap(
        CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    {
      forms::detail::Selection select(dc.Get(), bitmap.Get());
      SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
      GdiFlush();
    }
    const auto* p = static_cast<const std::uint32_t*>(bits);
    pixels_.assign(p, p + r.right * r.bottom);
  }
  std::uint32_t At(int x, int y) const { return pixels_[y * width_ + x] & 0xFFFFFF; }
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

 private:
  int width_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// A COLORREF (0x00BBGGRR) as a snapshot holds it (0x00RRGGBB).
inline std::uint32_t Rgb(COLORREF c) {
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The bytes of a named RCDATA resource of the test program, as the library finds them; empty
// when it is not there.
inline std::vector<std::uint8_t> RcData(const std::wstring& name) {
  const auto [data, size] = forms::detail::FindRcData(name.c_str());
  if (data == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace gui_test
