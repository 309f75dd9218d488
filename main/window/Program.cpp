// Program start: the application, its one main window and the message loop.
#include "Form1.h"
#include "Profile.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  forms::detail::ProfileMark("WinMain");
  forms::Application& application = forms::TheApplication();
  application.Initialize();
  application.SetTitle(L"Vortel by Tolvi");
  application.CreateForm(padlock::Form1, L"TFORM1");
  application.Run();
  return 0;
}
