// The yardstick for start-up: the least a program can do to show a 501 x 399 layered, colour-keyed
// popup with its first full paint, from the same runtime.
#include <windows.h>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH brush = CreateSolidBrush(RGB(150, 150, 150));
    FillRect(dc, &ps.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"MinimalLayered";
  RegisterClassW(&wc);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - 501) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - 399) / 2;
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED, wc.lpszClassName, L"", WS_POPUP, x, y, 501, 399,
                              nullptr, nullptr, instance, nullptr);
  SetLayeredWindowAttributes(hwnd, RGB(128, 128, 0), 255, LWA_COLORKEY | LWA_ALPHA);
  ShowWindow(hwnd, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
