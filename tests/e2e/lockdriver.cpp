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
//
// lockdriver --patch PROGRAM COMBINATION...: what a patched copy does (scripts/patches runs it in
// the sandbox, beside the copy). The first line of standard input is a nonce, read before PROGRAM
// starts: every line of the report begins with it and a tab, so that what PROGRAM itself writes to
// the same output is told apart (it is never told the nonce). Each COMBINATION (four digits, or
// "----" for every dial off) is tried in turn, the keyhole clicked once each; the copy is started
// again after each that opens it. The report, a line each:
//   NONCE<TAB>memory<TAB>hidden|readable  whether the driver's memory is closed to the copy
//   NONCE<TAB>try<TAB>COMBINATION<TAB>open|closed|failed<TAB>what was seen
//   NONCE<TAB>step<TAB>window|dial|about|close<TAB>ok|failed<TAB>what was seen
//   NONCE<TAB>end<TAB>EXIT-CODE-OF-PROGRAM or -
// The steps are the rest of what a player does, in the session of the last combination: the window
// appears, a dial turns (its picture changes on the screen), the about panel opens and closes (the
// dial panel hides and comes back), the close button ends the copy, with exit code 0. The exit
// code is 0 when the report was written, 2 when the arguments are wrong.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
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
// The about panel, in the dial panel's place while it shows.
constexpr Place kAboutPanel = e2e::place::btn2;
// The about and close buttons on the form.
constexpr POINT kAbout = {e2e::place::about.left + e2e::place::about.width / 2,
                          e2e::place::about.top + e2e::place::about.height / 2};
constexpr POINT kClose = {e2e::place::close.left + e2e::place::close.width / 2,
                          e2e::place::close.top + e2e::place::close.height / 2};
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
// The about panel closes by itself about five seconds after it opens.
constexpr DWORD kAboutWaitMs = 20000;
// A dial's picture changes at once on a click; the screen is looked at until then.
constexpr DWORD kPictureWaitMs = 10000;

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
  void ClickAbout() { Click(form_, kAbout, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON); }
  // The close button is pressed and released as a mouse does; the copy is not waited for.
  void ClickClose() {
    const LPARAM where = MAKELPARAM(kClose.x, kClose.y);
    Send(form_, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(form_, WM_LBUTTONUP, 0, where);
  }

  bool PanelShown() const { return IsWindowVisible(panel_) != FALSE; }

  // Whether a panel of the about panel's size shows on the form.
  bool AboutShown() {
    about_ = nullptr;
    EnumChildWindows(form_, MatchAbout, reinterpret_cast<LPARAM>(this));
    return about_ != nullptr;
  }

  // The pixels of a dial as the screen shows them (empty when they cannot be read).
  std::vector<DWORD> DialPixels(int dial) const {
    const Place& p = kDials[dial];
    POINT origin{p.left, p.top};
    ClientToScreen(panel_, &origin);
    std::vector<DWORD> pixels;
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return pixels;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = p.width;
    info.bmiHeader.biHeight = -p.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (memory != nullptr && bitmap != nullptr) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      if (BitBlt(memory, 0, 0, p.width, p.height, screen, origin.x, origin.y, SRCCOPY)) {
        GdiFlush();
        const DWORD* begin = static_cast<const DWORD*>(bits);
        pixels.assign(begin, begin + static_cast<std::size_t>(p.width) * p.height);
      }
      SelectObject(memory, old);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
  }

  // Waits up to ms for the copy to end; whether it did.
  bool WaitEnd(DWORD ms) const { return WaitForSingleObject(process_.hProcess, ms) == WAIT_OBJECT_0; }
  bool Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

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

  static BOOL CALLBACK MatchAbout(HWND hwnd, LPARAM self_param) {
    auto* self = reinterpret_cast<Session*>(self_param);
    RECT r{};
    GetWindowRect(hwnd, &r);
    if (GetParent(hwnd) == self->form_ && IsWindowVisible(hwnd) &&
        r.right - r.left == kAboutPanel.width && r.bottom - r.top == kAboutPanel.height) {
      self->about_ = hwnd;
      return FALSE;
    }
    return TRUE;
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
  HWND about_ = nullptr;
};

// Sets the four dials from `shown` to `combination` ("-" for a dial off); `shown` follows.
void SetDials(Session& session, int shown[4], const std::string& combination) {
  for (int dial = 0; dial < 4; ++dial) {
    const char ch = combination[static_cast<std::size_t>(dial)];
    const int digit = ch == '-' ? kDialOff : ch - '0';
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


// ---- lockdriver --patch ------------------------------------------------------------------------

bool IsPatchCombination(const std::string& s) {
  if (s.size() != 4) return false;
  for (char ch : s)
    if (ch != '-' && (ch < '0' || ch > '9')) return false;
  return true;
}

// Writes a line of the report, tagged with the nonce.
class Report {
 public:
  explicit Report(std::string nonce) : nonce_(std::move(nonce)) {}
  void Line(const std::string& what) {
    std::string text = what;
    for (char& ch : text)
      if (ch == '\n' || ch == '\r') ch = ' ';
    std::printf("%s\t%s\n", nonce_.c_str(), text.c_str());
    std::fflush(stdout);
  }

 private:
  std::string nonce_;
};

// Waits up to ms for done() to hold; whether it did.
template <typename Condition>
bool WaitFor(DWORD ms, Condition done) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start >= ms) return false;
    Sleep(kPollMs);
  }
}

// The rest of what a player does, in a session whose window showed: a dial turns, the about panel
// opens and closes, the close button ends the copy. Each step is reported; a step is tried only
// when the ones before it went well. Returns the copy's exit code when it ended by the close
// button, else -1.
long long PlayerSteps(Session& session, Report& report, int shown[4]) {
  // A dial turns: its picture on the screen changes with a click.
  const std::vector<DWORD> before = session.DialPixels(0);
  const int next = shown[0] >= 9 ? 8 : shown[0] + 1;
  session.SetDial(0, shown[0], next);
  shown[0] = next;
  bool changed = false;
  if (!before.empty()) {
    changed = WaitFor(kPictureWaitMs, [&] {
      const std::vector<DWORD> now = session.DialPixels(0);
      return !now.empty() && now != before;
    });
  }
  if (!changed) {
    report.Line(std::string("step\tdial\tfailed\t") +
                (before.empty() ? "the screen could not be read"
                                : "dial a's picture did not change when it was clicked"));
    return -1;
  }
  report.Line("step\tdial\tok\tdial a's picture changed when it was clicked");
  if (!session.PanelShown()) {
    report.Line("step\tabout\tfailed\tthe dial panel was not showing");
    return -1;
  }
  session.ClickAbout();
  if (!WaitFor(kAboutWaitMs, [&] { return !session.PanelShown() && session.AboutShown(); })) {
    report.Line("step\tabout\tfailed\tthe about panel did not show in place of the dials");
    return -1;
  }
  if (!WaitFor(kAboutWaitMs, [&] { return session.PanelShown() && !session.AboutShown(); })) {
    report.Line("step\tabout\tfailed\tthe about panel showed, but the dials did not come back");
    return -1;
  }
  report.Line("step\tabout\tok\tthe about panel showed and the dials came back");
  session.ClickClose();
  if (!session.WaitEnd(kCloseWaitMs)) {
    report.Line("step\tclose\tfailed\tthe close button did not end it within the time");
    return -1;
  }
  const DWORD code = session.ExitCode();
  report.Line("step\tclose\t" + std::string(code == 0 ? "ok" : "failed") +
              "\tthe close button ended it, exit code " + std::to_string(code));
  return code;
}

// A session of the copy: started, its window found; reports the window step the first time.
std::unique_ptr<Session> Start(const std::wstring& program, Report& report, bool first) {
  auto session = std::make_unique<Session>(program);
  session->FindWindows();
  if (session->PanelTop() != kPanel.top) {
    throw Failure{"the dial panel is at " + std::to_string(session->PanelTop()) + ", not " +
                  std::to_string(kPanel.top) + ": not the closed padlock"};
  }
  if (first) report.Line("step\twindow\tok\tthe window and its dial panel showed");
  return session;
}

int TryPatch(const std::wstring& program, const std::vector<std::string>& combinations,
             Report& report) {
  std::unique_ptr<Session> session;
  int shown[4] = {kDialOff, kDialOff, kDialOff, kDialOff};
  bool window = false;
  std::size_t at = 0;
  try {
    for (; at < combinations.size(); ++at) {
      const std::string& combination = combinations[at];
      if (!session) {
        session = Start(program, report, !window);
        window = true;
        for (int& dial : shown) dial = kDialOff;
      }
      SetDials(*session, shown, combination);
      session->ClickKeyhole();
      const int top = session->PanelTop();
      if (top == kPanel.top) {
        report.Line("try\t" + combination + "\tclosed\tthe dial panel stayed at " +
                    std::to_string(top));
      } else {
        report.Line("try\t" + combination + "\topen\tthe dial panel moved to " +
                    std::to_string(top));
        if (at + 1 < combinations.size()) {
          session.reset();  // the padlock stays open: the next combination is tried afresh
        }
      }
    }
    if (!session) session = Start(program, report, !window);
    const long long code = PlayerSteps(*session, report, shown);
    report.Line("end\t" + (code < 0 ? std::string("-") : std::to_string(code)));
  } catch (const Failure& failure) {
    if (!window) {
      report.Line("step\twindow\tfailed\t" + failure.what);
    } else if (at < combinations.size()) {
      report.Line("try\t" + combinations[at] + "\tfailed\t" + failure.what);
    } else {
      report.Line("step\tplay\tfailed\t" + failure.what);
    }
    report.Line(std::string("end\t") +
                (session && !session->Running() ? std::to_string(session->ExitCode()) : "-"));
  }
  return 0;
}

// Under Wine on Linux the driver and the copy are processes of one user in one sandbox, so the
// copy could read the nonce from the driver's memory (/proc/PID/mem, ptrace). Marked not
// dumpable (prctl PR_SET_DUMPABLE 0, a Linux system call made directly: Wine has no call for it),
// the driver's memory is no longer open to a process of its user without privileges, which no
// process of the sandbox has. Returns whether the kernel now says so (PR_GET_DUMPABLE is 0).
bool HideMemory() {
  constexpr long kSetDumpable = 4, kGetDumpable = 3;
  long set = -1, got = -1;
#if defined(__i386__)
  constexpr long kPrctl = 172;
  asm volatile("int $0x80" : "=a"(set) : "0"(kPrctl), "b"(kSetDumpable), "c"(0L) : "memory");
  asm volatile("int $0x80" : "=a"(got) : "0"(kPrctl), "b"(kGetDumpable) : "memory");
#elif defined(__x86_64__)
  constexpr long kPrctl = 157;
  asm volatile("syscall" : "=a"(set) : "0"(kPrctl), "D"(kSetDumpable), "S"(0L) : "rcx", "r11",
               "memory");
  asm volatile("syscall" : "=a"(got) : "0"(kPrctl), "D"(kGetDumpable) : "rcx", "r11", "memory");
#endif
  return set == 0 && got == 0;
}

int PatchMode(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lockdriver --patch PROGRAM COMBINATION...\n");
    return 2;
  }
  std::vector<std::string> combinations;
  for (int k = 3; k < argc; ++k) {
    if (!IsPatchCombination(argv[k])) {
      std::fprintf(stderr, "lockdriver: %s is no combination (four digits or -)\n", argv[k]);
      return 2;
    }
    combinations.emplace_back(argv[k]);
  }
  const bool hidden = HideMemory();
  // The nonce, before the copy starts: the copy never sees it.
  char line[256] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    std::fprintf(stderr, "lockdriver: no nonce on standard input\n");
    return 2;
  }
  std::string nonce(line);
  while (!nonce.empty() && (nonce.back() == '\n' || nonce.back() == '\r')) nonce.pop_back();
  if (nonce.size() < 16) {
    std::fprintf(stderr, "lockdriver: the nonce is too short\n");
    return 2;
  }
  std::memset(line, 0, sizeof line);
  Report report(nonce);
  report.Line(std::string("memory\t") + (hidden ? "hidden" : "readable"));
  HWND holder = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  SetCursorPos(0, 0);
  const int code = TryPatch(Widen(argv[2]), combinations, report);
  if (holder != nullptr) DestroyWindow(holder);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--patch") == 0) return PatchMode(argc, argv);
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
