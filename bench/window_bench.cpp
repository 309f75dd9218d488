// Timings of the real main window under the real form library: a full repaint, and one dial change
// (the handler and the repaint it causes). Prints the median and the 99th percentile.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Form1.h"

namespace {

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!forms::TheApplication().PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// The same make-up in plain Win32, for scale: a layered colour-keyed 501 x 399 popup filling its
// area, one child window over it doing the same, and four children wholly beneath that one which
// paint nothing. Its full repaint is what the system itself costs for such a window.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wparam, lparam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  EndPaint(hwnd, &ps);
  return 0;
}

LRESULT CALLBACK CoveredProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wparam, lparam);
  ValidateRect(hwnd, nullptr);
  return 0;
}

HWND PlainWindowOfTheSameMakeUp() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW plain{};
  plain.lpfnWndProc = PlainProc;
  plain.hInstance = instance;
  plain.lpszClassName = L"BenchPlain";
  RegisterClassW(&plain);
  WNDCLASSW covered = plain;
  covered.lpfnWndProc = CoveredProc;
  covered.lpszClassName = L"BenchCovered";
  RegisterClassW(&covered);
  const HWND top =
      CreateWindowExW(WS_EX_LAYERED, plain.lpszClassName, L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                      501, 399, nullptr, nullptr, instance, nullptr);
  SetLayeredWindowAttributes(top, RGB(128, 128, 0), 243, LWA_COLORKEY | LWA_ALPHA);
  for (int i = 0; i < 4; ++i)
    CreateWindowExW(0, covered.lpszClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                    168 + 40 * i, 220, 25, 29, top, nullptr, instance, nullptr);
  const HWND panel = CreateWindowExW(WS_EX_CLIENTEDGE, plain.lpszClassName, L"",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 156, 179, 180, 86,
                                     top, nullptr, instance, nullptr);
  SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(top, SW_SHOWNA);
  return top;
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-48s n=%zu  median %.3f ms  p99 %.3f ms\n", what, ms.size(), ms[ms.size() / 2],
              ms[ms.size() * 99 / 100]);
}

}  // namespace

int main() {
  forms::Application& app = forms::TheApplication();
  app.Initialize();
  auto form = std::make_unique<padlock::TForm1>();
  padlock::Form1 = form.get();
  forms::DescriptionError error;
  if (!form->CreateFromResource(L"TFORM1", error)) return 1;
  form->Show();
  const double settle = Now() + 1.0;
  while (Now() < settle) Pump();
  const HWND hwnd = form->Handle();
  const int runs = 2000;

  // A full repaint of the window and its child windows: once as it stands, once after a control
  // changed (the background alternating between its two pictures), which recomposes the surface.
  const forms::PictureRef closed = form->Back01->Picture();
  std::vector<double> unchanged, changed;
  for (int i = 0; i < runs; ++i) {
    const UINT flags = RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN;
    double t0 = Now();
    RedrawWindow(hwnd, nullptr, nullptr, flags);
    unchanged.push_back((Now() - t0) * 1000);
    form->Back01->SetPicture(i % 2 ? closed : form->back02->Picture());
    t0 = Now();
    RedrawWindow(hwnd, nullptr, nullptr, flags);
    changed.push_back((Now() - t0) * 1000);
  }
  form->Back01->SetPicture(closed);
  Report("full repaint", unchanged);
  Report("full repaint after a control changed", changed);

  const HWND plain = PlainWindowOfTheSameMakeUp();
  const double plain_settle = Now() + 0.5;
  while (Now() < plain_settle) Pump();
  std::vector<double> bare;
  for (int i = 0; i < runs; ++i) {
    const double t0 = Now();
    RedrawWindow(plain, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    bare.push_back((Now() - t0) * 1000);
  }
  DestroyWindow(plain);
  Report("for scale: plain Win32 window of the same make-up", bare);

  // One dial change through a real click on dial a, then its repaint; the sound call fails fast
  // without a sound device and is timed on its own for reference.
  const HWND panel = form->btn1->Handle();
  const RECT a = form->a->BoundsInForm();
  POINT at{(a.left + a.right) / 2, (a.top + a.bottom) / 2};
  MapWindowPoints(hwnd, panel, &at, 1);
  const LPARAM lp = MAKELPARAM(at.x, at.y);
  std::vector<double> change, sound;
  for (int i = 0; i < runs; ++i) {
    const double t0 = Now();
    SendMessageW(panel, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    SendMessageW(panel, i % 2 ? WM_RBUTTONUP : WM_LBUTTONUP, 0, lp);
    UpdateWindow(panel);
    change.push_back((Now() - t0) * 1000);
    const double t1 = Now();
    forms::PlayResourceSound("click");
    sound.push_back((Now() - t1) * 1000);
    Pump();
  }
  Report("dial change: handler and repaint, with the cue", change);
  Report("the cue alone (no sound device: fails fast)", sound);
  std::sort(change.begin(), change.end());
  std::sort(sound.begin(), sound.end());
  std::printf("%-48s median %.3f ms\n", "dial change less the cue",
              change[change.size() / 2] - sound[sound.size() / 2]);
  return 0;
}
