// The window both start-up yardsticks show: a 501 x 399 layered, colour-keyed popup, centred on
// the primary screen, painted by `proc`. They differ only in what they do around it.
#pragma once
#include <windows.h>

// Registers the class, shows the popup and runs the message loop until it is closed.
inline int RunLayeredPopup(HINSTANCE instance, const wchar_t* class_name, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = class_name;
  RegisterClassW(&wc);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - 501) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - 399) / 2;
  HWND hwnd = CreateWindowExW(WS_EX_LAYERED, class_name, L"", WS_POPUP, x, y, 501, 399, nullptr,
                              nullptr, instance, nullptr);
  SetLayeredWindowAttributes(hwnd, RGB(128, 128, 0), 255, LWA_COLORKEY | LWA_ALPHA);
  ShowWindow(hwnd, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
