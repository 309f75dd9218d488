// Faults in a window description: reported with their line, with nothing left behind, and at a
// program's start a broken description ends it with no window.
#include "FormsTest.h"

namespace forms_test {
namespace {

// Run as a child process by the start-up test below: the main form made from a description that
// names an unknown class. The application reports it and ends the process; nothing returns here.
struct BrokenFormChild {
  BrokenFormChild() {
    if (GetEnvironmentVariableW(L"FORMS_TEST_BROKEN_FORM", nullptr, 0) == 0) return;
    TheApplication().Initialize();
    TheApplication().SetTitle(L"Broken form");
    TestForm* form = nullptr;
    TheApplication().CreateForm(form, L"BROKEN_FORM");
    ExitProcess(0);
  }
} const kBrokenFormChild;

BOOL CALLBACK CountFormWindow(HWND h, LPARAM count) {
  wchar_t cls[64];
  GetClassNameW(h, cls, 64);
  if (lstrcmpW(cls, L"FormsForm") == 0) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int FormWindowsOfThisThread() {
  int n = 0;
  EnumThreadWindows(GetCurrentThreadId(), CountFormWindow, reinterpret_cast<LPARAM>(&n));
  return n;
}

TEST(Description, ErrorsNameTheFaultAndTheLineAndLeaveNothingBehind) {
  const std::string head = "object Form1: TTestForm\n  ClientWidth = 100\n  object back: TImage\n";
  const struct {
    std::string body;  // lines 4 and on
    int line;
    const char* message;
  } cases[] = {
      {"    Foo = 1\n  end\nend\n", 4, "unknown property 'Foo' of back (TImage)"},
      {"    Left = 'x'\n  end\nend\n", 4, "expected an integer, found a string"},
      {"    Cursor = crNowhere\n  end\nend\n", 4, "unknown value 'crNowhere'"},
      {"    Visible = Maybe\n  end\nend\n", 4, "unknown value 'Maybe'"},
      {"    OnClick = Nobody\n  end\nend\n", 4, "unknown handler 'Nobody'"},
      {"    OnClick = Moved\n  end\nend\n", 4, "'Moved' is not of the right kind"},
      {"    OnMouseMove = Clicked\n  end\nend\n", 4, "'Clicked' is not of the right kind"},
      {"    OnClick = Reset\n  end\nend\n", 4,
       "'Reset' is not of the right kind; the event needs "
       "(Sender)"},
      {"    Picture = 'closed.png'\n  end\nend\n", 4, "expected a picture"},
      {"  end\n  object stranger: TImage\n  end\nend\n", 5, "'stranger' (TImage) has no published"},
      {"  end\n  object spot: TLabel\n  end\nend\n", 5, "'spot' cannot hold a TLabel"},
      {"  end\n  object x: TButton\n  end\nend\n", 5, "unknown class 'TButton'"},
      {"    object spot: TImage\n    end\n  end\nend\n", 4, "back (TImage) cannot hold other"},
      {"  end\n  object panel: TPanel\n    Height = 40\n    Font.Style = [fsBlink]\n  end\nend\n",
       7, "unknown value 'fsBlink'"},
      {"  end\n  object tick: TTimer\n    Interval = 10\n    Left = 3\n  end\nend\n", 7,
       "unknown property 'Left' of tick (TTimer)"},
      {"  end\n  object panel: TPanel\n  end\n  object spot: TImage\n    Left = 1\n  end\n"
       "  object tick: TTimer\n    OnTimer = Popup\n  end\nend\n",
       11, "'Popup' is not of the right kind"},
  };
  const int windows_before = FormWindowsOfThisThread();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestForm form;
    DescriptionError error;
    EXPECT_FALSE(form.CreateFromDescription(Parse(head + c.body), error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_TRUE(form.Components().empty());
    EXPECT_EQ(form.created, 0);
    EXPECT_EQ(FormWindowsOfThisThread(), windows_before);
  }
  // The same form with a well-formed description builds.
  TestForm form;
  DescriptionError error;
  EXPECT_TRUE(form.CreateFromDescription(Parse(head + "  end\nend\n"), error)) << error.message;
  EXPECT_EQ(FormWindowsOfThisThread(), windows_before + 1);
}

// The start of a program whose description is broken, in a child process of this test program.
struct ChildWindows {
  DWORD pid;
  HWND message_box = nullptr;
  int forms = 0;
};

BOOL CALLBACK FindChildWindows(HWND h, LPARAM found) {
  auto* f = reinterpret_cast<ChildWindows*>(found);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != f->pid) return TRUE;
  wchar_t cls[32];
  GetClassNameW(h, cls, 32);
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(h)) f->message_box = h;
  if (lstrcmpW(cls, L"FormsForm") == 0) ++f->forms;
  return TRUE;
}

BOOL CALLBACK AddStaticText(HWND h, LPARAM text) {
  wchar_t cls[32], buffer[512];
  GetClassNameW(h, cls, 32);
  if (lstrcmpiW(cls, L"Static") == 0 && GetWindowTextW(h, buffer, 512) > 0)
    *reinterpret_cast<std::wstring*>(text) += buffer;
  return TRUE;
}

TEST(StartUp, ABrokenDescriptionIsReportedWithItsLineAndEndsTheProgramWithNoWindow) {
  wchar_t exe[MAX_PATH], dir[MAX_PATH], log[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"frm", 0, log);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE err = CreateFileW(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = err;
  si.hStdError = err;
  PROCESS_INFORMATION child{};
  std::wstring command = std::wstring(L"\"") + exe + L"\" --gtest_filter=-*";
  SetEnvironmentVariableW(L"FORMS_TEST_BROKEN_FORM", L"1");
  const BOOL started =
      CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child);
  SetEnvironmentVariableW(L"FORMS_TEST_BROKEN_FORM", nullptr);
  CloseHandle(err);
  ASSERT_TRUE(started);

  ChildWindows found{child.dwProcessId};
  EXPECT_TRUE(WaitFor(
      [&] {
        found = ChildWindows{child.dwProcessId};
        EnumWindows(FindChildWindows, reinterpret_cast<LPARAM>(&found));
        return found.message_box != nullptr ||
               WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0;
      },
      20000));
  ASSERT_NE(found.message_box, nullptr) << "no message box";
  EXPECT_EQ(found.forms, 0) << "a window of the broken form is left";
  std::wstring text;
  EnumChildWindows(found.message_box, AddStaticText, reinterpret_cast<LPARAM>(&text));
  EXPECT_NE(text.find(L"line 3"), std::wstring::npos) << detail::Narrow(text);
  EXPECT_NE(text.find(L"'TButton'"), std::wstring::npos) << detail::Narrow(text);
  PostMessageW(found.message_box, WM_COMMAND, IDOK, 0);

  ASSERT_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  EXPECT_NE(code, 0u);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  HANDLE read = CreateFileW(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  char buffer[1024] = {};
  DWORD size = 0;
  ReadFile(read, buffer, sizeof(buffer) - 1, &size, nullptr);
  CloseHandle(read);
  DeleteFileW(log);
  const std::string written(buffer, size);
  EXPECT_NE(written.find("line 3: unknown class 'TButton'"), std::string::npos) << written;
}

}  // namespace
}  // namespace forms_test
