// The application object with its hidden owner window, the message loop, the screen's cursor
// table and sound playback.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>
#include <mmsystem.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>

#include "DescriptionReader.h"
#include "Internal.h"

namespace forms {
namespace {

constexpr UINT kActivateMainForm = WM_APP + 1;
constexpr UINT kMainFrameShown = WM_APP + 2;

}  // namespace

Application& TheApplication() {
  static Application application;
  return application;
}

Application::Application() = default;

// The forms go first, while their owner window still exists, because Windows destroys owned
// windows together with their owner. COM is closed last, after imaging has let go.
Application::~Application() {
  owned_forms_.clear();
  if (owner_ != nullptr) DestroyWindow(owner_);
  detail::ReleaseImaging();
  if (com_) CoUninitialize();
}

void Application::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  detail::ProfileMark("initialize");
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  detail::ProfileMark("COM started");
  InitCommonControlsEx(&icc);
  detail::ProfileMark("common controls started");

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  icon_ = LoadIconW(instance, L"MAINICON");
  const wchar_t* owner_class = detail::RegisterLibraryClass(L"FormsApplication", icon_);
  detail::ProfileMark("icon loaded, class registered");
  // A window of no size that is never seen: it carries the task-bar button and owns the forms.
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
  owner_ =
      CreateWindowExW(0, owner_class, title_.c_str(),
                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                      0, 0, nullptr, nullptr, instance, static_cast<detail::WindowOwner*>(this));
  detail::ProfileMark("owner window made");
  // It is shown, and its icons (the class's until then: the same icon) are set on it, once the
  // main form's first frame is up (MainFrameShown): some 2 and 3 ms of Wine's work that the first
  // frame need not wait for; the task-bar button comes a frame after the window.
}

void Application::MainFrameShown() {
  if (owner_ != nullptr) PostMessageW(owner_, kMainFrameShown, 0, 0);
}

// May be called before Initialize: the stored title is then used when the owner window is created.
void Application::SetTitle(const std::wstring& title) {
  title_ = title;
  if (owner_ != nullptr) SetWindowTextW(owner_, title_.c_str());
}

void Application::FormCreated(Form* form) { live_forms_.push_back(form); }

// Clearing main_form_ keeps Run, WM_CLOSE and the activation message from using a dead pointer.
void Application::FormDestroyed(Form* form) {
  live_forms_.erase(std::remove(live_forms_.begin(), live_forms_.end(), form), live_forms_.end());
  if (main_form_ == form) main_form_ = nullptr;
}

// The first form adopted while there is no main form takes that role; later ones are only owned.
// The raw pointer is read before the move empties `form`.
void Application::AdoptForm(std::unique_ptr<Form> form) {
  if (main_form_ == nullptr) main_form_ = form.get();
  owned_forms_.push_back(std::move(form));
}

void Application::Fail(const wchar_t* resource_name, const DescriptionError& error) {
  const std::string text = "The window description " + detail::Narrow(resource_name) +
                           " cannot be used: " + DescribeError(error);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  MessageBoxW(nullptr, detail::Widen(text).c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
  ExitProcess(1);
}

void Application::Run() {
  if (main_form_ != nullptr) {
    main_form_->Show();
    detail::ProfileMark("main form shown");
  }
  MSG msg;
  while (!terminated_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (!PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  terminated_ = true;
}

// Empties the queue without waiting. False means the program is ending, so the caller should stop
// its work.
bool Application::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      return false;
    }
    if (!PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// True means the message is used up and must be neither translated nor dispatched.
bool Application::PreTranslate(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_SYSKEYUP)
    return false;
  const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  Form* form = nullptr;
  // A message without a window gives a null root, which would otherwise match a form that has no
  // handle yet.
  for (Form* live : live_forms_)
    if (live->Handle() == root && root != nullptr) form = live;
  if (form == nullptr) return false;
  if (msg.message != WM_KEYDOWN) return form->drag_->TakesKeyRelease(msg);
  // Tab and Shift+Tab move the focus through the tab order of the form that has it.
  if (msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
  // GetKeyState is negative while a key is down, so Tab alone passes true and Shift+Tab false.
  form->SelectNext(GetKeyState(VK_SHIFT) >= 0);
  return true;
}

void Application::Minimize() {
  if (owner_ != nullptr) SendMessageW(owner_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

// Both are needed: the quit message wakes a waiting GetMessageW, and the flag ends Run even if a
// nested loop took that message.
void Application::Terminate() {
  terminated_ = true;
  PostQuitMessage(0);
}

bool Application::HandleMessage(UINT msg, WPARAM, LPARAM, LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_CLOSE:
      // The task bar's close command: the main form decides.
      if (main_form_ != nullptr) main_form_->Close();
      return true;
    case WM_SETFOCUS:
      // Back from the task bar: the keyboard belongs to the main form.
      PostMessageW(owner_, kActivateMainForm, 0, 0);
      return true;
    case kMainFrameShown:
      ShowWindow(owner_, SW_SHOWNOACTIVATE);
      if (icon_ != nullptr && SendMessageW(owner_, WM_GETICON, ICON_BIG, 0) == 0) {
        SendMessageW(owner_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(owner_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
      }
      return true;
    case kActivateMainForm:
      if (main_form_ != nullptr && main_form_->Visible() && !IsIconic(owner_))
        SetActiveWindow(main_form_->Handle());
      return true;
    default:
      return false;
  }
}

// ---- screen -------------------------------------------------------------------------------------

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

// Entries set by SetCursor win over the built-in numbers; a number known to neither gives the
// arrow.
HCURSOR Screen::Cursor(int number) const {
  auto found = cursors_.find(number);
  if (found != cursors_.end()) return found->second;
  const wchar_t* id = IDC_ARROW;
  switch (number) {
    case kCursorIBeam:
      id = IDC_IBEAM;
      break;
    case kCursorSizeAll:
      id = IDC_SIZEALL;
      break;
    case kCursorHandPoint:
      id = IDC_HAND;
      break;
    default:
      break;
  }
  return LoadCursorW(nullptr, id);  // shared system cursors: nothing to release
}

// Null removes the entry, so the number falls back to its system cursor. Handles are only stored
// here, not destroyed.
void Screen::SetCursor(int number, HCURSOR cursor) {
  if (cursor == nullptr)
    cursors_.erase(number);
  else
    cursors_[number] = cursor;
}

int Screen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int Screen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

// ---- sound and the mouse ------------------------------------------------------------------------

namespace {
std::function<void(const char*)>& SoundObserver() {
  static std::function<void(const char*)> observer;
  return observer;
}
}  // namespace

void SetSoundObserver(std::function<void(const char* name)> observer) {
  SoundObserver() = std::move(observer);
}

// The observer is told first, whether or not the sound can be played. Without SND_ASYNC,
// PlaySoundA returns only when the sound has ended.
void PlayResourceSound(const char* name) {
  if (SoundObserver()) SoundObserver()(name);
  PlaySoundA(name, GetModuleHandleW(nullptr), SND_RESOURCE);
}

void ReleaseMouseCapture() { ReleaseCapture(); }

}  // namespace forms
