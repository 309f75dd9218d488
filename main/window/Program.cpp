// Program start: the application, its one main window and the message loop.
#include <windows.h>
// windows.h first: imm.h depends on it.
#include <imm.h>

#include "Form1.h"
#include "Profile.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  forms::detail::ProfileMark("WinMain");
  // The padlock takes no text: its windows need no input method (keys still come as keys). Off
  // before the first window; under Wine the first focus then skips the input method's start,
  // some 8 ms before the first frame.
  ImmDisableIME(static_cast<DWORD>(-1));
  forms::Application& application = forms::TheApplication();
  application.Initialize();
  application.SetTitle(L"Vortel by Tolvi");
  application.CreateForm(padlock::Form1, L"TFORM1");
  application.Run();
  return 0;
}
