// The form library on the program's own window description, compiled as the program carries it:
// every component built with its properties, and the application running the main form through
// its owner window. The form class here is a stand-in with a field and a handler for every name
// the description binds; its fade-in timer ends the run.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "DescriptionReader.h"
#include "Forms.h"

using namespace forms;

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    TheApplication().Initialize();
    TheApplication().SetTitle(L"Description test");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Handles messages until the condition holds or the time is up; answers the condition.
bool WaitFor(const std::function<bool()>& condition, DWORD timeout_ms = 5000) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    TheApplication().ProcessMessages();
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

const char* const kRealNames[] = {
    "btn1",   "xpmnfst1", "close",  "mini",   "fondu",   "fondu_quit", "fondu_mini",
    "lbl1",   "Image0",   "Image1", "Image2", "Image3",  "Image4",     "Image5",
    "Image6", "Image7",   "Image8", "Image9", "Image10", "a",          "b",
    "c",      "d",        "la",     "ca",     "cb",      "cc",         "cd",
    "lb",     "lc",       "ld",     "back02", "about",   "btn2",       "timabout",
    "Memo1",  "tba",      "tbb",    "tbc",    "tbd",     "Back01",     "imageback"};

// The handlers the real description binds, by kind.
const char* const kRealNotify[] = {
    "FormCreate", "FormShow",   "fonduTimer",    "fondu_quitTimer", "fondu_miniTimer", "closeClick",
    "miniClick",  "aboutClick", "timaboutTimer", "aClick",          "bClick",          "cClick",
    "dClick",     "laClick",    "lbClick",       "lcClick",         "ldClick",         "caChange",
    "cbChange",   "ccChange",   "cdChange",      "tbaChange",       "tbbChange",       "tbcChange",
    "tbdChange",  "image"};
const char* const kRealMouseMove[] = {"Back01MouseMove", "aMouseMove", "bMouseMove", "cMouseMove",
                                      "dMouseMove"};
const char* const kRealContextPopup[] = {"aContextPopup", "bContextPopup", "cContextPopup",
                                         "dContextPopup"};

// A window class with a field for every component of the real description. Its create handler
// starts the fade-in timer, whose handler ends the run once the window is at 243; every other
// handler only counts.
class RealForm : public Form {
 public:
  std::vector<Component*> slots = std::vector<Component*>(std::size(kRealNames));
  int shown = 0, closes = 0, others = 0;
  template <class T>
  T* Get(const char* name) {
    return dynamic_cast<T*>(FindComponent(name));
  }
  void FormCreate(Object*) { Get<Timer>("fondu")->SetEnabled(true); }
  // Bound to the show and the paint events: only the show event comes before the window is seen.
  void FormShow(Object*) { shown += Visible() ? 0 : 1; }
  void fonduTimer(Object*) {
    if (AlphaBlendValue() < 240) {
      SetAlphaBlendValue(AlphaBlendValue() + 9);
    } else {
      Get<Timer>("fondu")->SetEnabled(false);
      TheApplication().Terminate();
    }
  }
  void FormClose(Object*, CloseAction&) { ++closes; }
  void Other(Object*) { ++others; }
  void OtherMove(Object*, ShiftState, int, int) { ++others; }
  void OtherPopup(Object*, POINT, bool&) { ++others; }
  std::vector<PublishedMethod> PublishedMethods() override {
    std::vector<PublishedMethod> out = {
        Publish("FormCreate", &RealForm::FormCreate), Publish("FormShow", &RealForm::FormShow),
        Publish("fonduTimer", &RealForm::fonduTimer), Publish("FormClose", &RealForm::FormClose)};
    for (const char* name : kRealNotify) out.push_back(Publish(name, &RealForm::Other));
    for (const char* name : kRealMouseMove) out.push_back(Publish(name, &RealForm::OtherMove));
    for (const char* name : kRealContextPopup) out.push_back(Publish(name, &RealForm::OtherPopup));
    return out;  // the first of two entries of one name is the one bound
  }
  std::vector<PublishedField> PublishedFields() override {
    std::vector<PublishedField> out;
    for (std::size_t i = 0; i < slots.size(); ++i) out.push_back(Field(kRealNames[i], slots[i]));
    return out;
  }
};

TEST(RealDescription, BuildsEveryComponentWithItsPropertiesFromTheCompiledResource) {
  RealForm form;
  DescriptionError error;
  ASSERT_TRUE(form.CreateFromResource(L"TFORM1", error)) << DescribeError(error);
  EXPECT_EQ(form.Components().size(), std::size(kRealNames));
  for (Component* c : form.slots) EXPECT_NE(c, nullptr);
  RECT client;
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, 501);
  EXPECT_EQ(client.bottom, 399);
  // Centred on the desktop, which spans every monitor.
  EXPECT_EQ(form.Left(),
            GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - 501) / 2);
  EXPECT_EQ(form.Top(),
            GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - 399) / 2);
  EXPECT_EQ(form.AlphaBlendValue(), 0);
  EXPECT_TRUE(form.TransparentColor());
  EXPECT_EQ(form.Font().name, L"Comic Sans MS");
  // Places in the form of controls inside a panel count from inside its 2-pixel edge.
  RECT a = form.Get<Image>("a")->BoundsInForm();
  EXPECT_EQ(a.left, 166);
  EXPECT_EQ(a.top, 218);
  auto* tba = form.Get<TrackBar>("tba");
  EXPECT_EQ(tba->Position(), 10);
  EXPECT_EQ(tba->PageSize(), 1);
  EXPECT_EQ(form.Get<TrackBar>("tbb")->PageSize(), 2);
  EXPECT_EQ(form.Get<ComboBox>("ca")->Text(), L"0");
  EXPECT_EQ(form.Get<Memo>("Memo1")->Lines().at(3), L"Trouves la combinaison secr\u00e8te et ");
  EXPECT_EQ(form.Get<Memo>("Memo1")->Lines().at(6), L"Bon exercice l'ami !!!");
  EXPECT_EQ(form.Get<Label>("lbl1")->Cursor(), kCursorSizeAll);
  // A drop-down list shows its ten rows of 16 pixels when dropped down, under a 24-pixel box.
  auto* ca = form.Get<ComboBox>("ca");
  ca->Show();
  RECT box;
  GetWindowRect(ca->Handle(), &box);
  EXPECT_EQ(box.bottom - box.top, 24);
  SendMessageW(ca->Handle(), CB_SHOWDROPDOWN, TRUE, 0);
  EXPECT_TRUE(ca->DroppedDown());
  COMBOBOXINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetComboBoxInfo(ca->Handle(), &info));
  RECT list;
  GetClientRect(info.hwndList, &list);
  EXPECT_EQ(list.bottom, 10 * 16);
  SendMessageW(ca->Handle(), CB_SHOWDROPDOWN, FALSE, 0);
  ca->Hide();
  EXPECT_EQ(form.ControlAt(170, 225)->Name(), "a");          // inside btn1, above tba
  EXPECT_EQ(form.ControlAt(300, 300)->Name(), "imageback");  // topmost drawn control
  EXPECT_EQ(form.ControlAt(480, 10)->Name(), "imageback");
}

void CALLBACK EndTheRun(HWND, UINT, UINT_PTR, DWORD) { TheApplication().Terminate(); }

TEST(Application, RunsTheMainFormMinimisesRestoresAndClosesThroughTheOwner) {
  Application& app = TheApplication();
  RealForm* main = nullptr;
  app.CreateForm(main, L"TFORM1");
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(app.MainForm(), main);
  const HWND owner = app.OwnerHandle();
  wchar_t title[64] = {};
  GetWindowTextW(owner, title, 64);
  EXPECT_STREQ(title, L"Description test");
  EXPECT_EQ(GetWindow(main->Handle(), GW_OWNER), owner);  // so the owner has the task-bar button
  EXPECT_FALSE(GetWindowLongPtrW(main->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  const bool has_icon =
      FindResourceW(GetModuleHandleW(nullptr), L"MAINICON", MAKEINTRESOURCEW(14)) != nullptr;
  // The owner's class carries the icon from the start; the window itself gets it once the main
  // form's first frame is up.
  if (has_icon) {
    EXPECT_NE(GetClassLongPtrW(owner, GCLP_HICON), 0);
    EXPECT_NE(GetClassLongPtrW(owner, GCLP_HICONSM), 0);
  }
  // A guard against a run that would never end: a failure rather than a hang.
  const UINT_PTR guard = SetTimer(nullptr, 0, 20000, EndTheRun);
  app.Run();  // shows it; the fade-in of its create handler ends the run at 243
  KillTimer(nullptr, guard);
  EXPECT_EQ(main->shown, 1);
  EXPECT_EQ(main->AlphaBlendValue(), 243);
  // Shown once the first frame is up, without taking the activation from the main form.
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(owner) != FALSE; }));
  EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == main->Handle(); }));
  if (has_icon) {
    EXPECT_NE(SendMessageW(owner, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(owner, WM_GETICON, ICON_SMALL, 0), 0);
  }
  EXPECT_TRUE(main->Visible());
  EXPECT_TRUE(WaitFor([&] { return main->Get<TrackBar>("tba")->Focused(); }));

  app.Minimize();
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(main->Handle()); }));
  SendMessageW(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(main->Handle()) != FALSE; }));

  // A close request of the window system: the close event, then the end of the run at once.
  PostMessageW(owner, WM_CLOSE, 0, 0);
  bool quit = false;  // the run's quit message, seen by the library's message handling
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while (!quit && GetTickCount64() < deadline) {
    quit = !app.ProcessMessages();
    if (!quit) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  EXPECT_TRUE(quit);
  EXPECT_EQ(main->closes, 1);
}

}  // namespace
