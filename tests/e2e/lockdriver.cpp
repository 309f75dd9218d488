// lockdriver LIST: tries keyed copies of the padlock one after the other, in the same Wine session
// as itself, the way a player would: each copy is started, its four dials are clicked to a wrong
// combination and the keyhole clicked (the padlock must stay closed), then to the right one and the
// keyhole clicked again (it must open); then the copy is closed.
//
// LIST is a text file with one copy per line: PROGRAM<TAB>RIGHT<TAB>WRONG, the combinations as the
// four digits to show on dials a, b, c, d. For each copy one line is written to standard output:
//   PROGRAM<TAB>pass|fail<TAB>what was seen
// How long each copy that passed took goes to standard error. The exit code is 0 when every copy
// passed, 1 when one failed, 2 when the list cannot be read.
//
// Nothing inside a copy is touched: the clicks are the mouse messages its windows receive from a
// real mouse (sent, so each has been handled when the call returns), and whether the padlock opened
// is read from outside: opening moves the dial panel down on the form. All coordinates below are
// the form's and the dial panel's client coordinates; where the form's controls lie comes from the
// program's own sources, through the header the build makes from them.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "geometry.h"

namespace {

using e2e::kDialOff;
using e2e::kDialPanelOpenTop;
using e2e::kFormHeight;
using e2e::kFormWidth;
using e2e::Place;
// The dial panel on the form while the padlock is closed.
constexpr Place kPanel = e2e::place::btn1;
// The dial pictures a, b, c, d in the panel.
constexpr Place kDials[4] = {e2e::place::a, e2e::place::b, e2e::place::c, e2e::place::d};
// The keyhole on the form while the padlock is closed.
constexpr POINT kKeyhole = {e2e::place::imageback.left + e2e::place::imageback.width / 2,
                            e2e::place::imageback.top + e2e::place::imageback.height / 2};

// Bounded waits: in an emulated PC under load a copy's window, and its first sound (a click
// handler plays one), can take tens of seconds.
constexpr DWORD kWindowWaitMs = 120000;
constexpr DWORD kMessageWaitMs = 120000;
constexpr DWORD kCloseWaitMs = 60000;
constexpr DWORD kPollMs = 50;

struct Copy {
  std::wstring program;
  std::string right, wrong;
};

// A failed step: what was seen, for the report.
struct Failure {
  std::string what;
};

std::wstring Widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

bool IsCombination(const std::string& s) {
  if (s.size() != 4) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

bool ReadList(const char* path, std::vector<Copy>& copies) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "lockdriver: cannot read %s\n", path);
    return false;
  }
  char line[4096];
  int number = 0;
  bool good = true;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    ++number;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    const std::size_t tab1 = text.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : text.find('\t', tab1 + 1);
    Copy copy;
    if (tab2 != std::string::npos) {
      copy.program = Widen(text.substr(0, tab1));
      copy.right = text.substr(tab1 + 1, tab2 - tab1 - 1);
      copy.wrong = text.substr(tab2 + 1);
    }
    if (copy.program.empty() || !IsCombination(copy.right) || !IsCombination(copy.wrong) ||
        copy.right == copy.wrong) {
      std::fprintf(stderr, "lockdriver: %s line %d: expected PROGRAM, RIGHT, WRONG\n", path,
                   number);
      good = false;
      continue;
    }
    copies.push_back(copy);
  }
  std::fclose(f);
  return good;
}

// The running copy: its process, its form and its dial panel. Owns the process handles; the
// destructor ends a copy that is still running.
class Session {
 public:
  explicit Session(const std::wstring& program) {
    std::wstring command = L"\"" + program + L"\"";
    std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &process_)) {
      throw Failure{"could not be started (error " + std::to_string(GetLastError()) + ")"};
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, kCloseWaitMs);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  // Waits for the copy's form and its dial panel.
  void FindWindows() {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kWindowWaitMs) {
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_TIMEOUT) {
        throw Failure{"ended before its window showed (exit " + std::to_string(ExitCode()) + ")"};
      }
      form_ = nullptr;
      EnumWindows(MatchForm, reinterpret_cast<LPARAM>(this));
      if (form_ != nullptr) {
        panel_ = nullptr;
        EnumChildWindows(form_, MatchPanel, reinterpret_cast<LPARAM>(this));
        if (panel_ != nullptr) return;
      }
      WaitForSingleObject(process_.hProcess, kPollMs);
    }
    throw Failure{form_ == nullptr ? "no " + std::to_string(kFormWidth) + " x " +
                                         std::to_string(kFormHeight) + " window within the time"
                                   : "its window has no dial panel"};
  }

  // The dial panel's top on the form.
  int PanelTop() const {
    RECT r{};
    GetWindowRect(panel_, &r);
    MapWindowPoints(HWND_DESKTOP, form_, reinterpret_cast<POINT*>(&r), 2);
    return r.top;
  }

  // Clicks a dial from the digit it shows to another: left clicks step up, right clicks down.
  void SetDial(int dial, int shown, int digit) {
    const Place& p = kDials[dial];
    const POINT at{p.left + p.width / 2, p.top + p.height / 2};
    for (; shown < digit; ++shown) Click(panel_, at, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
    for (; shown > digit; --shown) Click(panel_, at, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON);
  }

  void ClickKeyhole() { Click(form_, kKeyhole, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON); }

  // Asks the copy to close as its user would and waits for it to end.
  bool Close() {
    PostMessageW(form_, WM_CLOSE, 0, 0);
    return WaitForSingleObject(process_.hProcess, kCloseWaitMs) == WAIT_OBJECT_0;
  }

  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  static BOOL CALLBACK MatchForm(HWND hwnd, LPARAM self_param) {
    auto* self = reinterpret_cast<Session*>(self_param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    RECT r{};
    if (pid != self->process_.dwProcessId || !IsWindowVisible(hwnd) || !GetClientRect(hwnd, &r) ||
        r.right != kFormWidth || r.bottom != kFormHeight) {
      return TRUE;
    }
    self->form_ = hwnd;
    return FALSE;
  }

  static BOOL CALLBACK MatchPanel(HWND hwnd, LPARAM self_param) {
    auto* self = reinterpret_cast<Session*>(self_param);
    RECT r{};
    GetWindowRect(hwnd, &r);
    MapWindowPoints(HWND_DESKTOP, self->form_, reinterpret_cast<POINT*>(&r), 2);
    if (GetParent(hwnd) == self->form_ && IsWindowVisible(hwnd) && r.left == kPanel.left &&
        r.right - r.left == kPanel.width && r.bottom - r.top == kPanel.height) {
      self->panel_ = hwnd;
      return FALSE;
    }
    return TRUE;
  }

  // One press and release at a client point, each handled by the copy before the call returns.
  void Click(HWND target, POINT at, UINT down, UINT up, WPARAM held) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    Send(target, down, held, where);
    Send(target, up, 0, where);
  }

  void Send(HWND target, UINT msg, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(target, msg, wparam, lparam, SMTO_NORMAL, kMessageWaitMs, &result)) {
      throw Failure{"stopped answering its mouse (error " + std::to_string(GetLastError()) + ")"};
    }
  }

  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
  HWND panel_ = nullptr;
};

// Sets the four dials from `shown` to `combination`; `shown` follows.
void SetDials(Session& session, int shown[4], const std::string& combination) {
  for (int dial = 0; dial < 4; ++dial) {
    const int digit = combination[static_cast<std::size_t>(dial)] - '0';
    session.SetDial(dial, shown[dial], digit);
    shown[dial] = digit;
  }
}

std::string Try(const Copy& copy) {
  const DWORD started = GetTickCount();
  Session session(copy.program);
  session.FindWindows();
  const DWORD appeared = GetTickCount();
  if (session.PanelTop() != kPanel.top) {
    throw Failure{"the dial panel is at " + std::to_string(session.PanelTop()) + ", not " +
                  std::to_string(kPanel.top) + ": not the closed padlock"};
  }
  int shown[4] = {kDialOff, kDialOff, kDialOff, kDialOff};
  SetDials(session, shown, copy.wrong);
  session.ClickKeyhole();
  if (session.PanelTop() != kPanel.top) throw Failure{"opened with " + copy.wrong};
  SetDials(session, shown, copy.right);
  session.ClickKeyhole();
  const int top = session.PanelTop();
  if (top != kDialPanelOpenTop) {
    throw Failure{"stayed closed with " + copy.right + " (dial panel at " + std::to_string(top) +
                  ")"};
  }
  const DWORD tried = GetTickCount();
  if (!session.Close()) throw Failure{"opened, but did not close within the time"};
  // Where the time goes, for the log: to the window, the clicks, the close.
  std::fprintf(stderr, "%s: window %lu ms, clicks %lu ms, close %lu ms\n",
               Narrow(copy.program).c_str(), appeared - started, tried - appeared,
               GetTickCount() - tried);
  return "opened with " + copy.right + ", stayed closed with " + copy.wrong;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lockdriver LIST\n");
    return 2;
  }
  std::vector<Copy> copies;
  if (!ReadList(argv[1], copies)) return 2;
  // A window that is never shown holds Wine's desktop from one copy to the next.
  HWND holder = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  // The pointer is put out of the copies' way: no move of the real mouse reaches them.
  SetCursorPos(0, 0);
  bool all = true;
  for (const Copy& copy : copies) {
    std::string result, detail;
    try {
      detail = Try(copy);
      result = "pass";
    } catch (const Failure& failure) {
      detail = failure.what;
      result = "fail";
      all = false;
    }
    std::printf("%s\t%s\t%s\n", Narrow(copy.program).c_str(), result.c_str(), detail.c_str());
    std::fflush(stdout);
  }
  if (holder != nullptr) DestroyWindow(holder);
  return all ? 0 : 1;
}
