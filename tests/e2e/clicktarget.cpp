// A plain window that covers the screen and reports the first left click it gets: where it was
// pressed ("click X Y"), then "released" once the button has come up, and exits. The end-to-end
// tests put it beneath the padlock to see which clicks pass through.
//
// It ends on the release, not on the press: a program that ends with the button down never reads
// the release, and a Wine server that outlives it (one kept for a whole run) then takes the button
// as held for every program after it, whose clicks turn into drags.
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  static bool pressed = false;
  if (msg == WM_LBUTTONDOWN && !pressed) {
    pressed = true;
    POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    ClientToScreen(hwnd, &p);
    std::printf("click %ld %ld\n", p.x, p.y);
    std::fflush(stdout);
    return 0;
  }
  if (msg == WM_LBUTTONUP && pressed) {
    std::printf("released\n");
    std::fflush(stdout);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int main() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"ClickTarget";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"click target", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                              nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
