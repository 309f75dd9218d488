// The form's drag: the move by the mouse that WM_SYSCOMMAND SC_MOVE | HTCAPTION starts. It is
// ours, not the window system's: that one starts from wherever the pointer is when the command
// comes, which loses the motion made since the press (docs/WINE-NOTES.md, Behaviour).
//
// The window is placed from each queued mouse message's own screen point, so neither the
// pointer's pace nor a late handler loses a motion, and the release message says where it ends.
// The live button state is asked only when nothing is queued or a move comes without the button:
// a release that went elsewhere then still ends the move.
// The keys are the move's until their release: the focused control would otherwise act on them
// mid-drag (a track bar turning, each change holding the drag up for its handler). Esc puts the
// window back where the move started, as the window system's own move does, and spends the press
// (the window follows the mouse again only after a new press): else the held button's next motion
// would start the move again and Esc would undo nothing.
#include "Internal.h"

namespace forms::detail {

void Drag::NoteMouse(UINT msg, WPARAM wparam, POINT screen_point) {
  pointer_ = screen_point;
  switch (msg) {
    case WM_LBUTTONDOWN: {
      RECT r{};
      GetWindowRect(form_.Handle(), &r);
      left_held_ = pressed_here_ = true;
      press_spent_ = false;
      grip_ = {screen_point.x - r.left, screen_point.y - r.top};
      break;
    }
    case WM_LBUTTONUP:
      left_held_ = pressed_here_ = press_spent_ = false;
      break;
    case WM_MOUSEMOVE:
      left_held_ = (wparam & MK_LBUTTON) != 0;
      if (!left_held_) pressed_here_ = press_spent_ = false;
      break;
    default:
      break;
  }
}

void Drag::MoveWithMouse() {
  constexpr DWORD kReleaseWaitMs = 250;  // the longest wait for a release once the button is up
  if (form_.Handle() == nullptr || !left_held_ || press_spent_) return;
  RECT r{};
  GetWindowRect(form_.Handle(), &r);
  const POINT start{r.left, r.top};
  // Pressed elsewhere, the window is held where the pointer is now, as the window system does.
  POINT grip = pressed_here_ ? grip_ : POINT{pointer_.x - r.left, pointer_.y - r.top};
  const auto place = [this, &grip](POINT pt) {
    SetWindowPos(form_.Handle(), nullptr, pt.x - grip.x, pt.y - grip.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(pointer_);
  SetCapture(form_.Handle());
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  // Once the button is up, its release (and the moves made before it) may still be on their way
  // to the queue: the move waits for them a moment. A release that went elsewhere never comes.
  DWORD up_since = 0;  // when the button was first found up with no release seen, 0 while held
  const auto UpTooLong = [&up_since, button] {
    if (GetAsyncKeyState(button) & 0x8000) {
      up_since = 0;
      return false;
    }
    if (up_since == 0) up_since = GetTickCount() | 1;
    return GetTickCount() - up_since > kReleaseWaitMs;
  };
  while (GetCapture() == form_.Handle()) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (UpTooLong()) break;
      MsgWaitForMultipleObjectsEx(0, nullptr, up_since != 0 ? 10 : 50, QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      continue;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that runs this one
      break;
    }
    if (msg.message == WM_MOUSEMOVE) {
      // A move without the button is either the pointer's own motion as Wine's display driver
      // reports it (with the X server's button state, which injected input does not change),
      // while the button is still held; or a move made after the release, which on a busy
      // machine can come ahead of the release itself. Either way the release, when it comes,
      // says where the drag ended.
      if (msg.wParam & MK_LBUTTON)
        place(msg.pt);
      else if (UpTooLong())
        break;
      continue;
    }
    if (msg.message == WM_LBUTTONUP) {
      place(msg.pt);
      break;
    }
    if (msg.message == WM_LBUTTONDOWN && !pressed_here_) {
      // The press itself, queued behind the move that started this loop: that move was made
      // for the pointer's old place (Wine can give it the button's new state when the window
      // appeared under the pointer), so the window is held where it really was pressed.
      pressed_here_ = true;
      grip = {msg.pt.x - r.left, msg.pt.y - r.top};
      place(msg.pt);
      continue;
    }
    // Other buttons and the wheel do nothing while the window moves.
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) continue;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      SetWindowPos(form_.Handle(), nullptr, start.x, start.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      press_spent_ = true;
      keys_taken_.set(VK_ESCAPE);
      break;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      keys_taken_.set(msg.wParam & 0xFF);
      continue;
    }
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
      if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) TakesKeyRelease(msg);
      continue;
    }
    if (!TheApplication().PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (form_.Handle() == nullptr) return;  // a handler destroyed the window
  }
  left_held_ = pressed_here_ = false;
  if (GetCapture() == form_.Handle()) ReleaseCapture();
}

bool Drag::TakesKeyRelease(const MSG& msg) {
  const std::size_t key = msg.wParam & 0xFF;  // virtual-key codes are below 256
  if (!keys_taken_.test(key)) return false;
  keys_taken_.reset(key);
  return true;
}

}  // namespace forms::detail
