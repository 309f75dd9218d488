// TTrackBar: the system's track bar, moved by the keys while it has the focus and by the wheel
// (our own handling, one line per notch); every scroll notification reported as a change.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Internal.h"

namespace forms {

bool TrackBar::ReadProperty(detail::PropertyReader& r) {
  static const detail::PropertyReader::Names kOrientations = {{"trHorizontal", 0},
                                                              {"trVertical", 1}};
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

void TrackBar::CreateHandle() {
  DWORD style = vertical_ ? TBS_VERT : TBS_HORZ;
  if (!slider_visible_) style |= TBS_NOTHUMB;
  NewWindow(TRACKBAR_CLASSW, style, 0);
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

bool TrackBar::HandleNotification(UINT msg, WPARAM, LPARAM, LRESULT& result) {
  if (msg != WM_VSCROLL && msg != WM_HSCROLL) return false;
  position_ = Position();
  result = 0;
  if (OnChange) OnChange(this);
  return true;
}

bool TrackBar::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (msg != WM_MOUSEWHEEL) return WinControl::HandleMessage(msg, wparam, lparam, result);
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

}  // namespace forms
