#include "Harness.h"

#include <gtest/gtest.h>

#include <chrono>

#include "GuiTest.h"

namespace padlock_test {
namespace {

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { forms::TheApplication().Initialize(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

Window::Window() {
  padlock::Lock = padlock::LockState{};
  forms::SetSoundObserver([this](const char* name) { cues_.push_back(name); });
  form_ = std::make_unique<padlock::TForm1>();
  padlock::Form1 = form_.get();
  forms::DescriptionError error;
  if (!form_->CreateFromResource(L"TFORM1", error)) {
    ADD_FAILURE() << "TFORM1 line " << error.line << ": " << error.message;
    return;
  }
  form_->Show();
  SetForegroundWindow(form_->Handle());
  // Active, with the focus where activation puts it (the first tab stop, once the windows that
  // wait for the first frame are made).
  PumpUntil([this] { return GetForegroundWindow() == form_->Handle() && !FocusName().empty(); });
}

Window::~Window() {
  forms::SetSoundObserver(nullptr);
  form_.reset();
  padlock::Form1 = nullptr;
  Pump();
}

bool Window::HandleOne() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    quit_ = true;
  } else if (!forms::TheApplication().PreTranslate(msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void Window::Pump() {
  while (HandleOne()) {
  }
}

bool Window::StepUntil(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (HandleOne()) continue;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

bool Window::PumpUntil(const std::function<bool()>& condition, int timeout_ms) {
  return gui_test::PumpUntil([this] { Pump(); }, condition, timeout_ms);
}

// Sends the mouse messages to the window that the mouse reaches at the point: a move, then a
// press and a release of one button when `down` is not 0.
void Window::Mouse(int x, int y, UINT down, WPARAM held, UINT up, bool pump) {
  const HWND top = form_->Handle();
  gui_test::SendMouse(top, WM_MOUSEMOVE, x, y);
  if (down != 0) {
    gui_test::SendMouse(top, down, x, y, held);
    gui_test::SendMouse(top, up, x, y);
  }
  if (pump) Pump();
}

void Window::Move(int x, int y, bool pump) { Mouse(x, y, 0, 0, 0, pump); }

void Window::Click(int x, int y, bool pump) {
  Mouse(x, y, WM_LBUTTONDOWN, MK_LBUTTON, WM_LBUTTONUP, pump);
}

void Window::RightClick(int x, int y, bool pump) {
  Mouse(x, y, WM_RBUTTONDOWN, MK_RBUTTON, WM_RBUTTONUP, pump);
}

void Window::Key(unsigned vk, bool shift) {
  HWND focus = GetFocus();
  if (shift) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
  }
  PostMessageW(focus, WM_KEYDOWN, vk, 1);
  PostMessageW(focus, WM_KEYUP, vk, 1 | (1u << 30) | (1u << 31));
  Pump();
  if (shift) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
  }
}

void Window::Wheel(int notches) {
  PostMessageW(GetFocus(), WM_MOUSEWHEEL, MAKEWPARAM(0, notches * WHEEL_DELTA), 0);
  Pump();
}

std::string Window::FocusName() const {
  forms::WinControl* active = form_->ActiveControl();
  if (active == nullptr || active->Handle() != GetFocus()) return "";
  return active->Name();
}

POINT CentreOf(const forms::Control* control) {
  const RECT r = control->BoundsInForm();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

Dial DialOf(Window& w, int i) {
  switch (i) {
    case 0:
      return {w->a, w->la, w->ca, w->tba};
    case 1:
      return {w->b, w->lb, w->cb, w->tbb};
    case 2:
      return {w->c, w->lc, w->cc, w->tbc};
    default:
      return {w->d, w->ld, w->cd, w->tbd};
  }
}

forms::Image* StoreOf(Window& w, int index) {
  return dynamic_cast<forms::Image*>(w->FindComponent("Image" + std::to_string(index)));
}

DialState StateOf(Window& w, int i) {
  const Dial d = DialOf(w, i);
  return {padlock::Lock.Dials[i].DialValue,
          padlock::Lock.DialTokens[i],
          d.picture->Picture().get(),
          d.label->Caption(),
          d.label->Visible(),
          d.chooser->Visible(),
          d.chooser->ItemIndex(),
          d.track->Position()};
}

void ChooseItem(Window& w, forms::ComboBox* chooser, int index) {
  SendMessageW(chooser->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(chooser->Handle(), &info));
  RECT item{};
  SendMessageW(info.hwndList, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  SendMessageW(info.hwndList, WM_MOUSEMOVE, 0, at);
  SendMessageW(info.hwndList, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(info.hwndList, WM_LBUTTONUP, 0, at);
  w.Pump();
}

}  // namespace padlock_test
