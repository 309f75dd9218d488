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
    if (!forms::TheApplication().HandleMessage(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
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
