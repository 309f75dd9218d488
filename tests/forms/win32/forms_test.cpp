// The form library on real windows and controls under Wine: forms built from small descriptions
// (and from the program's own compiled description), driven by real window messages, their state
// and their painted pixels read back.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <uxtheme.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DescriptionReader.h"
#include "Forms.h"
#include "GuiCounts.h"
#include "Internal.h"

using namespace forms;

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    TheApplication().Initialize();
    TheApplication().SetTitle(L"Forms test");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// ---- helpers ------------------------------------------------------------------------------------

std::vector<std::uint8_t> RcData(const std::wstring& name) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, name.c_str(), MAKEINTRESOURCEW(10));
  if (found == nullptr) return {};
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, found)));
  return std::vector<std::uint8_t>(data, data + SizeofResource(self, found));
}

// The test pictures are carried as RCDATA named after their file: bead-red.png -> BEAD_RED_PNG.
std::vector<std::uint8_t> PictureFile(const std::string& file) {
  std::wstring name;
  for (char ch : file) name += (ch == '.' || ch == '-') ? L'_' : static_cast<wchar_t>(toupper(ch));
  return RcData(name);
}

void FillPictures(ObjectDesc& desc) {
  for (auto& p : desc.properties)
    if (p.value.kind == Value::Kind::Picture) p.value.bytes = PictureFile(p.value.text);
  for (auto& child : desc.children) FillPictures(child);
}

ObjectDesc Parse(const std::string& text) {
  ObjectDesc root;
  DescriptionError error;
  EXPECT_TRUE(ParseDescription(text, root, error)) << DescribeError(error);
  FillPictures(root);
  return root;
}

void Pump() { TheApplication().ProcessMessages(); }

// Handles messages until the condition holds or the time is up; answers the condition.
bool WaitFor(const std::function<bool()>& condition, DWORD timeout_ms = 5000) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    Pump();
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The window that the mouse reaches at a client point of `top`: the capture window if there is
// one, else the deepest visible child window there. `pt` comes back in its client coordinates.
HWND MouseWindow(HWND top, POINT& pt) {
  if (HWND capture = GetCapture()) {
    MapWindowPoints(top, capture, &pt, 1);
    return capture;
  }
  HWND h = top;
  for (;;) {
    HWND child = ChildWindowFromPointEx(h, pt, CWP_SKIPINVISIBLE);
    if (child == nullptr || child == h) return h;
    MapWindowPoints(h, child, &pt, 1);
    h = child;
  }
}

void Mouse(const Form& form, UINT msg, int x, int y, WPARAM keys = 0) {
  POINT pt{x, y};
  HWND h = MouseWindow(form.Handle(), pt);
  SendMessageW(h, msg, keys, MAKELPARAM(pt.x, pt.y));
}

void Click(const Form& form, int x, int y) {
  Mouse(form, WM_MOUSEMOVE, x, y);
  Mouse(form, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, x, y);
}

// What a window paints, read back through WM_PRINTCLIENT into a 32-bit bitmap (0x00RRGGBB).
class Snapshot {
 public:
  explicit Snapshot(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    width_ = r.right;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = r.right;
    info.bmiHeader.biHeight = -r.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    detail::MemoryDc dc;
    detail::GdiObject bitmap(CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    {
      detail::Selection select(dc.Get(), bitmap.Get());
      SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.Get()), PRF_CLIENT);
      GdiFlush();
    }
    const auto* p = static_cast<const std::uint32_t*>(bits);
    pixels_.assign(p, p + r.right * r.bottom);
  }
  std::uint32_t At(int x, int y) const { return pixels_[y * width_ + x] & 0xFFFFFF; }
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

 private:
  int width_ = 0;
  std::vector<std::uint32_t> pixels_;
};

std::uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// ---- the test form ------------------------------------------------------------------------------

const char kTestForm[] = R"(object Form1: TTestForm
  Left = 10
  Top = 20
  BorderStyle = bsNone
  ClientWidth = 320
  ClientHeight = 200
  Color = clOlive
  TransparentColor = True
  TransparentColorValue = clOlive
  AlphaBlend = True
  AlphaBlendValue = 255
  Font.Charset = ANSI_CHARSET
  Font.Color = clSilver
  Font.Height = -11
  Font.Name = 'Comic Sans MS'
  Font.Style = [fsBold]
  OnCreate = Created
  OnShow = Shown
  OnPaint = Painted
  OnClose = Closing
  object back: TImage
    Left = 0
    Top = 0
    Width = 300
    Height = 200
    Cursor = crSizeAll
    Picture = png 'closed.png'
    OnClick = Clicked
    OnMouseMove = Moved
    OnContextPopup = Popup
  end
  object hidden: TImage
    Left = 10
    Top = 10
    Width = 50
    Height = 50
    Visible = False
    OnClick = Clicked
  end
  object spot: TImage
    Left = 100
    Top = 100
    Width = 20
    Height = 20
    Cursor = crHandPoint
    OnClick = Clicked
    OnContextPopup = Popup
  end
  object title: TLabel
    Left = 0
    Top = 2
    Width = 120
    Height = 20
    Cursor = crIBeam
    Alignment = taCenter
    AutoSize = False
    Caption = 'Title'
    Font.Color = clMaroon
    Font.Height = -12
    Font.Name = 'Xirod'
    ParentFont = False
    Transparent = True
    OnClick = Clicked
  end
  object bead: TPNGButton
    Left = 290
    Top = 0
    Width = 23
    Height = 23
    Cursor = crHandPoint
    ButtonLayout = pbsImageAbove
    Caption = ''
    ImageNormal = png 'bead-red.png'
    ImageOver = png 'bead-glass.png'
    ImageDown = png 'bead-red.png'
    OnClick = Clicked
  end
  object track1: TTrackBar
    Left = 150
    Top = 130
    Width = 25
    Height = 29
    Max = 10
    Orientation = trVertical
    PageSize = 1
    Position = 10
    SliderVisible = False
    TabOrder = 2
    OnChange = Changed
  end
  object track2: TTrackBar
    Left = 190
    Top = 130
    Width = 25
    Height = 29
    Max = 10
    Orientation = trVertical
    Position = 10
    SliderVisible = False
    TabOrder = 3
    OnChange = Changed
  end
  object about: TPanel
    Left = 140
    Top = 110
    Width = 120
    Height = 80
    BevelOuter = bvRaised
    BorderStyle = bsSingle
    Caption = ''
    TabOrder = 1
    Visible = False
    object memo: TMemo
      Left = 1
      Top = 1
      Width = 114
      Height = 74
      Alignment = taCenter
      Lines.Strings = (
        'un'
        'deux é')
      ReadOnly = True
      TabOrder = 0
      OnClick = Clicked
    end
  end
  object panel: TPanel
    Left = 140
    Top = 120
    Width = 120
    Height = 60
    BevelOuter = bvRaised
    BorderStyle = bsSingle
    Caption = ''
    TabOrder = 0
    OnClick = Clicked
    object dial: TImage
      Left = 8
      Top = 10
      Width = 32
      Height = 32
      Cursor = crHandPoint
      Picture = png 'knob00.png'
      OnClick = Clicked
    end
    object dlabel: TLabel
      Left = 50
      Top = 10
      Width = 32
      Height = 16
      Alignment = taCenter
      AutoSize = False
      Caption = 'off'
      Color = clBtnFace
      ParentColor = False
      Transparent = False
      OnClick = Clicked
    end
    object chooser: TComboBox
      Left = 50
      Top = 10
      Width = 33
      Height = 24
      Style = csDropDownList
      DropDownCount = 10
      ItemHeight = 16
      ItemIndex = 0
      Items.Strings = (
        '0'
        '1'
        '2')
      TabOrder = 0
      Visible = False
      OnChange = Changed
    end
  end
  object tick: TTimer
    Enabled = False
    Interval = 10
    OnTimer = Ticked
  end
  object manifest: TXPManifest
  end
end
)";

std::string NameOf(Object* o) {
  auto* c = dynamic_cast<Component*>(o);
  return c != nullptr ? c->Name() : "?";
}

class TestForm : public Form {
 public:
  Image *back = nullptr, *hidden = nullptr, *spot = nullptr, *dial = nullptr;
  Label *title = nullptr, *dlabel = nullptr;
  PngButton* bead = nullptr;
  TrackBar *track1 = nullptr, *track2 = nullptr;
  Panel *panel = nullptr, *about = nullptr;
  ComboBox* chooser = nullptr;
  Memo* memo = nullptr;
  Timer* tick = nullptr;
  XPManifest* manifest = nullptr;

  std::vector<std::string> log;
  int ticks = 0, created = 0, shown = 0, painted = 0, closes = 0;
  bool fields_at_create = false;
  CloseAction close_action = CloseAction::Hide;

  void Clicked(Object* s) { log.push_back("click " + NameOf(s)); }
  void Moved(Object* s, ShiftState shift, int x, int y) {
    log.push_back("move " + NameOf(s) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                  std::to_string(shift));
  }
  void Popup(Object* s, POINT p, bool& handled) {
    log.push_back("popup " + NameOf(s) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    handled = true;
  }
  void Changed(Object* s) { log.push_back("change " + NameOf(s)); }
  void Ticked(Object*) { ++ticks; }
  void Created(Object*) {
    ++created;
    fields_at_create = back != nullptr && tick != nullptr && memo != nullptr;
  }
  void Shown(Object*) { ++shown; }
  void Painted(Object*) { ++painted; }
  void Reset() { log.clear(); }  // published, but no event passes it a sender
  void Closing(Object*, CloseAction& action) {
    ++closes;
    action = close_action;
  }

  std::vector<PublishedMethod> PublishedMethods() override {
    return {Publish("Clicked", &TestForm::Clicked), Publish("Moved", &TestForm::Moved),
            Publish("Popup", &TestForm::Popup),     Publish("Changed", &TestForm::Changed),
            Publish("Ticked", &TestForm::Ticked),   Publish("Created", &TestForm::Created),
            Publish("Shown", &TestForm::Shown),     Publish("Painted", &TestForm::Painted),
            Publish("Closing", &TestForm::Closing), Publish("Reset", &TestForm::Reset)};
  }
  std::vector<PublishedField> PublishedFields() override {
    return {Field("back", back),   Field("hidden", hidden), Field("spot", spot),
            Field("dial", dial),   Field("title", title),   Field("dlabel", dlabel),
            Field("bead", bead),   Field("track1", track1), Field("track2", track2),
            Field("panel", panel), Field("about", about),   Field("chooser", chooser),
            Field("memo", memo),   Field("tick", tick),     Field("manifest", manifest)};
  }
  std::vector<std::string> Clicks() const {
    std::vector<std::string> out;
    for (const auto& s : log)
      if (s.rfind("click ", 0) == 0) out.push_back(s);
    return out;
  }
};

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

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DescriptionError error;
    ASSERT_TRUE(form.CreateFromDescription(Parse(kTestForm), error)) << DescribeError(error);
  }
  void ShowActive() {
    form.Show();
    SetForegroundWindow(form.Handle());
    SetActiveWindow(form.Handle());
    ASSERT_TRUE(WaitFor([&] { return GetActiveWindow() == form.Handle(); }));
  }
  TestForm form;
};

// ---- pictures -----------------------------------------------------------------------------------

// Pictures decoded at once and pictures decoded on first use give the same result.
PictureRef Decoded(const std::vector<std::uint8_t>& bytes, bool on_demand) {
  return on_demand ? Picture::FromPngOnDemand(bytes) : Picture::FromPng(bytes.data(), bytes.size());
}

TEST(Picture, PngDecodesToExactPremultipliedPixels) {
  for (const bool on_demand : {false, true}) {
    SCOPED_TRACE(on_demand ? "decoded on first use" : "decoded at once");
    const auto bytes = PictureFile("bead-glass.png");
    ASSERT_FALSE(bytes.empty());
    PictureRef p = Decoded(bytes, on_demand);
    ASSERT_EQ(p->Width(), 15);
    ASSERT_EQ(p->Height(), 16);
    // Straight RGBA of the file, premultiplied: channel * alpha / 255, rounded.
    const struct {
      int x, y;
      std::uint32_t bgra;
    } cases[] = {{0, 0, 0x00000000}, {7, 8, 0x6F67696B},  {3, 3, 0xCA9FA1A4},
                 {2, 7, 0x70646668}, {12, 5, 0x84626468}, {7, 1, 0xB56D7074}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
      EXPECT_EQ(p->Pixels()[c.y * 15 + c.x], c.bgra);
    }
    const auto big = PictureFile("closed.png");
    PictureRef closed = Decoded(big, on_demand);
    // The pixels first, the size after: either way round decodes it.
    EXPECT_EQ(closed->Pixels()[0], 0xFF9BA2ACu);
    ASSERT_EQ(closed->Width(), 500);
    ASSERT_EQ(closed->Height(), 400);
    EXPECT_EQ(closed->Pixels()[200 * 500 + 250], 0xFFDEAA36u);
    EXPECT_EQ(closed->Pixels()[399 * 500 + 499], 0xFF33353Au);
  }
}

TEST(Picture, UndecodableBytesGiveAnEmptyPicture) {
  const auto png = PictureFile("bead-red.png");
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
      std::vector<std::uint8_t>(png.begin(), png.begin() + 40),  // cut short
      std::vector<std::uint8_t>(4096, 0xAB)};
  for (const bool on_demand : {false, true}) {
    for (const auto& bytes : inputs) {
      PictureRef p = Decoded(bytes, on_demand);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->Empty());
      EXPECT_EQ(p->Width(), 0);
      EXPECT_EQ(p->Height(), 0);
    }
  }
}

// ---- the window ---------------------------------------------------------------------------------

TEST_F(FormTest, WindowIsABorderlessLayeredPopupWithItsColourKeyAndOpacity) {
  const HWND h = form.Handle();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(GetWindow(h, GW_OWNER), TheApplication().OwnerHandle());
  RECT client, window;
  GetClientRect(h, &client);
  GetWindowRect(h, &window);
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 200);
  EXPECT_EQ(window.left, 10);
  EXPECT_EQ(window.top, 20);
  EXPECT_EQ(form.Width(), 320);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(h, &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(128, 128, 0));
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));
  EXPECT_EQ(form.created, 1);
  EXPECT_TRUE(form.fields_at_create);  // the create event comes after the fields are filled
  EXPECT_FALSE(IsWindowVisible(h));    // shown only through the library
  form.Show();
  EXPECT_EQ(form.shown, 1);
  EXPECT_TRUE(IsWindowVisible(h));
  form.Show();  // already shown: no second show event
  EXPECT_EQ(form.shown, 1);
  EXPECT_TRUE(WaitFor([&] { return form.painted > 0; }));
}

TEST_F(FormTest, OpacityIsAppliedOnlyWhenItChanges) {
  const HWND h = form.Handle();
  auto alpha = [&] {
    BYTE a = 0;
    COLORREF key;
    DWORD flags;
    GetLayeredWindowAttributes(h, &key, &a, &flags);
    return a;
  };
  const struct {
    std::uint8_t set;
    BYTE behind_our_back;  // what the window holds before the call, set directly
    BYTE expected;
  } cases[] = {{100, 255, 100}, {100, 50, 50}, {120, 50, 120}, {0, 7, 0}, {0, 9, 9}, {243, 0, 243}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.set));
    SetLayeredWindowAttributes(h, RGB(128, 128, 0), c.behind_our_back, LWA_COLORKEY | LWA_ALPHA);
    form.SetAlphaBlendValue(c.set);
    EXPECT_EQ(form.AlphaBlendValue(), c.set);
    EXPECT_EQ(alpha(), c.expected);
  }
}

TEST_F(FormTest, DrawsBackgroundPicturesAndLabelsIntoOneBuffer) {
  const Snapshot shot(form.Handle());
  EXPECT_EQ(shot.At(0, 0), 0x9BA2ACu);      // closed.png at its top-left
  EXPECT_EQ(shot.At(310, 100), 0x808000u);  // not covered by any control: the key colour
  // The red bead at left 4, top 3 of its 23 x 23 area: its opaque pixel (7, 8).
  EXPECT_EQ(shot.At(290 + 4 + 7, 3 + 8), 0xBF2E27u);
  // A hidden label draws nothing: the picture beneath shows through exactly where it was.
  form.title->Hide();
  const Snapshot without(form.Handle());
  int differing_inside = 0, differing_outside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (shot.At(x, y) == without.At(x, y)) continue;
      const bool inside = x < 120 && y >= 2 && y < 22;
      ++(inside ? differing_inside : differing_outside);
    }
  }
  EXPECT_GT(differing_inside, 10);  // the caption's text
  EXPECT_EQ(differing_outside, 0);
}

TEST_F(FormTest, PanelsPaintTheirParentsBackgroundBevelAndOpaqueLabels) {
  const Snapshot form_shot(form.Handle());
  const Snapshot panel_shot(form.panel->Handle());
  POINT origin{0, 0};
  MapWindowPoints(form.panel->Handle(), form.Handle(), &origin, 1);
  EXPECT_EQ(origin.x, 142);  // a 2-pixel sunken edge around the client area
  EXPECT_EQ(origin.y, 122);
  const int x = 100, y = 45;  // inside the bevel, under no child
  if (IsAppThemed())
    EXPECT_EQ(panel_shot.At(x, y), form_shot.At(origin.x + x, origin.y + y));
  else
    EXPECT_EQ(panel_shot.At(x, y), Rgb(GetSysColor(COLOR_BTNFACE)));
  EXPECT_NE(panel_shot.At(0, 30), panel_shot.At(x, y)) << "the raised bevel";
  // The opaque label is filled with button face where its text does not reach.
  EXPECT_EQ(panel_shot.At(50 + 31, 10 + 15), Rgb(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(panel_shot.At(50, 10), Rgb(GetSysColor(COLOR_BTNFACE)));
}

TEST_F(FormTest, APanelShowsItsParentsPictureAsItIsNowAfterChangesAndMoves) {
  if (!IsAppThemed()) GTEST_SKIP() << "without visual styles a panel fills itself";
  const int x = 100, y = 45;  // inside the bevel, under no child
  const auto parent_under_panel = [&] {
    POINT origin{0, 0};
    MapWindowPoints(form.panel->Handle(), form.Handle(), &origin, 1);
    return Snapshot(form.Handle()).At(origin.x + x, origin.y + y);
  };
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), parent_under_panel());

  // The parent's picture changes beneath the panel: the panel is repainted with it.
  ShowActive();
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  ASSERT_FALSE(GetUpdateRect(form.panel->Handle(), nullptr, FALSE));
  const PictureRef closed = form.back->Picture();
  form.back->SetPicture(
      Picture::FromPixels(300, 200, std::vector<std::uint32_t>(300 * 200, 0xFF102030u)));
  EXPECT_TRUE(GetUpdateRect(form.panel->Handle(), nullptr, FALSE));
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), 0x102030u);
  form.back->SetPicture(closed);
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), parent_under_panel());

  // The panel moves over another part of it.
  const std::uint32_t before = Snapshot(form.panel->Handle()).At(x, y);
  form.panel->SetLeft(form.panel->Left() - 100);
  form.panel->SetTop(form.panel->Top() - 100);
  ASSERT_NE(parent_under_panel(), before) << "the test needs another colour there";
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), parent_under_panel());
}

// The colour on the screen at a point of the form's client area.
std::uint32_t OnScreen(HWND hwnd, int x, int y) {
  POINT pt{x, y};
  ClientToScreen(hwnd, &pt);
  const detail::ScreenDc screen;
  return Rgb(GetPixel(screen.Get(), pt.x, pt.y));
}

TEST_F(FormTest, WhatChangesWhileTheFormIsHiddenIsOnTheScreenOnceItIsShownAgain) {
  const int x = 150, y = 20;  // on the picture, away from the other controls
  ShowActive();
  ASSERT_TRUE(
      WaitFor([&] { return OnScreen(form.Handle(), x, y) == Snapshot(form.Handle()).At(x, y); }));
  form.Hide();
  // Nothing is invalidated while hidden; the picture is made anew when the form is shown.
  form.back->SetPicture(
      Picture::FromPixels(300, 200, std::vector<std::uint32_t>(300 * 200, 0xFF203040u)));
  EXPECT_FALSE(GetUpdateRect(form.Handle(), nullptr, FALSE));
  ShowActive();
  EXPECT_TRUE(WaitFor([&] { return OnScreen(form.Handle(), x, y) == 0x203040u; }))
      << std::hex << OnScreen(form.Handle(), x, y);
}

TEST_F(FormTest, AWindowedControlWhollyBeneathAShownSiblingIsHiddenByIt) {
  // Both track bars lie inside the dial panel, made after them.
  EXPECT_TRUE(form.track1->HiddenBySibling());
  EXPECT_TRUE(form.track2->HiddenBySibling());
  EXPECT_FALSE(form.panel->HiddenBySibling());
  form.panel->SetLeft(form.panel->Left() + 20);  // now track1 sticks out on the left
  EXPECT_FALSE(form.track1->HiddenBySibling());
  EXPECT_TRUE(form.track2->HiddenBySibling());
  form.panel->Hide();
  EXPECT_FALSE(form.track2->HiddenBySibling());
  // A sibling made earlier lies beneath, whatever it covers: the about panel, shown, holds the
  // track bars' places but was made after them, the dial panel after it.
  form.about->Show();
  EXPECT_TRUE(form.track2->HiddenBySibling());
  EXPECT_FALSE(form.about->HiddenBySibling());
}

// ---- the mouse ----------------------------------------------------------------------------------

TEST_F(FormTest, MouseGoesToTheTopmostVisibleControl) {
  const struct {
    int x, y;
    const char* expected;
  } cases[] = {
      {20, 40, "back"},    // the hidden picture above it is skipped
      {105, 105, "spot"},  // no picture, but it still takes the mouse
      {60, 10, "title"},    {300, 10, "bead"},
      {155, 135, "dial"},  // the panel's window lies above the drawn background and the track bar
      {200, 140, "dlabel"}, {250, 170, "panel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Control* at = form.ControlAt(c.x, c.y);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->Name(), c.expected);
    form.log.clear();
    Click(form, c.x, c.y);
    EXPECT_EQ(form.Clicks(), std::vector<std::string>{std::string("click ") + c.expected});
  }
  EXPECT_EQ(form.ControlAt(310, 100), nullptr);  // the form itself
  // Hidden, the panel lets the mouse through to the track bar beneath it.
  form.panel->Hide();
  EXPECT_EQ(form.ControlAt(155, 135), form.track1);
  form.hidden->Show();
  EXPECT_EQ(form.ControlAt(20, 40), form.hidden);
}

TEST_F(FormTest, AClickIsAPressAndAReleaseOnTheSameControl) {
  Mouse(form, WM_LBUTTONDOWN, 105, 105, MK_LBUTTON);
  EXPECT_EQ(GetCapture(), form.Handle());
  Mouse(form, WM_LBUTTONUP, 20, 20);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_TRUE(form.Clicks().empty());
  Mouse(form, WM_LBUTTONDOWN, 20, 20, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, 105, 105);
  EXPECT_TRUE(form.Clicks().empty());
  Click(form, 105, 105);
  EXPECT_EQ(form.Clicks(), std::vector<std::string>{"click spot"});
}

TEST_F(FormTest, RightClickAndMouseMoveReachTheControlInItsCoordinates) {
  Mouse(form, WM_RBUTTONDOWN, 110, 107, MK_RBUTTON);
  Mouse(form, WM_RBUTTONUP, 110, 107);
  Mouse(form, WM_RBUTTONDOWN, 30, 40, MK_RBUTTON);
  Mouse(form, WM_RBUTTONUP, 30, 40);
  Mouse(form, WM_MOUSEMOVE, 30, 41, MK_SHIFT | MK_LBUTTON);
  Mouse(form, WM_MOUSEMOVE, 105, 105);  // spot has no mouse-move handler
  EXPECT_EQ(form.log,
            (std::vector<std::string>{"popup spot 10,7", "popup back 30,40", "move back 30,41 9"}));
  EXPECT_TRUE(form.Clicks().empty());
}

TEST_F(FormTest, PictureButtonShowsNormalOverAndPressedPictures) {
  using State = PngButton::State;
  PngButton& bead = *form.bead;
  const RECT normal{4, 3, 19, 19}, pressed{6, 5, 21, 21};
  EXPECT_EQ(bead.CurrentState(), State::Normal);
  Mouse(form, WM_MOUSEMOVE, 300, 10);
  EXPECT_EQ(bead.CurrentState(), State::Over);
  RECT r = bead.PictureRect();
  EXPECT_TRUE(EqualRect(&r, &normal));
  const std::uint32_t glass = Snapshot(form.Handle()).At(290 + 4 + 7, 3 + 8);
  EXPECT_NE(glass, 0xBF2E27u);
  Mouse(form, WM_LBUTTONDOWN, 300, 10, MK_LBUTTON);
  EXPECT_EQ(bead.CurrentState(), State::Pressed);
  r = bead.PictureRect();
  EXPECT_TRUE(EqualRect(&r, &pressed));
  // The pressed picture, 2 pixels right and down.
  EXPECT_EQ(Snapshot(form.Handle()).At(290 + 6 + 7, 5 + 8), 0xBF2E27u);
  Mouse(form, WM_MOUSEMOVE, 20, 20, MK_LBUTTON);  // held, pointer away
  EXPECT_EQ(bead.CurrentState(), State::Normal);
  Mouse(form, WM_MOUSEMOVE, 301, 11, MK_LBUTTON);  // back over it
  EXPECT_EQ(bead.CurrentState(), State::Pressed);
  Mouse(form, WM_LBUTTONUP, 301, 11);
  EXPECT_EQ(bead.CurrentState(), State::Over);
  EXPECT_EQ(form.Clicks(), std::vector<std::string>{"click bead"});
  SendMessageW(form.Handle(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(bead.CurrentState(), State::Normal);
  EXPECT_EQ(Snapshot(form.Handle()).At(290 + 4 + 7, 3 + 8), 0xBF2E27u);
}

TEST_F(FormTest, LeavingTheWindowIsWatchedOnlyWhileAPictureButtonHasThePointer) {
  ShowActive();
  const auto watched = [&] {
    TRACKMOUSEEVENT query{sizeof(query), TME_QUERY, nullptr, 0};
    return TrackMouseEvent(&query) && (query.dwFlags & TME_LEAVE) &&
           query.hwndTrack == form.Handle();
  };
  // The system watches only while the pointer really is over the window.
  POINT was;
  GetCursorPos(&was);
  const auto move_to = [&](int x, int y) {
    POINT screen{x, y};
    ClientToScreen(form.Handle(), &screen);
    SetCursorPos(screen.x, screen.y);
    Mouse(form, WM_MOUSEMOVE, x, y);
  };
  move_to(20, 20);  // the background
  EXPECT_FALSE(watched());
  move_to(300, 10);  // the bead
  EXPECT_TRUE(watched());
  move_to(20, 20);
  EXPECT_FALSE(watched());
  EXPECT_EQ(form.bead->CurrentState(), PngButton::State::Normal);
  SetCursorPos(was.x, was.y);
}

TEST_F(FormTest, CursorIsTheTopmostControlsFromTheScreenTable) {
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR cross = LoadCursorW(nullptr, IDC_CROSS);
  TheScreen().SetCursor(1, cross);
  auto cursor_at = [&](int x, int y) {
    POINT pt{x, y};
    ClientToScreen(form.Handle(), &pt);
    SetCursorPos(pt.x, pt.y);
    POINT local{x, y};
    HWND h = MouseWindow(form.Handle(), local);
    ::SetCursor(nullptr);
    SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  form.Show();
  const struct {
    int x, y, cursor_number;
    HCURSOR expected;
  } cases[] = {
      {20, 40, 0, LoadCursorW(nullptr, IDC_SIZEALL)},
      {105, 105, 0, LoadCursorW(nullptr, IDC_HAND)},
      {60, 10, 0, LoadCursorW(nullptr, IDC_IBEAM)},
      {155, 135, 0, LoadCursorW(nullptr, IDC_HAND)},
      {250, 170, 0, arrow},
      {310, 100, 0, arrow},
      {105, 105, 1, cross},
      {105, 105, 77, arrow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " #" +
                 std::to_string(c.cursor_number));
    if (c.cursor_number != 0) form.spot->SetCursor(c.cursor_number);
    EXPECT_EQ(cursor_at(c.x, c.y), c.expected);
  }
  EXPECT_EQ(TheScreen().Cursor(77), arrow);
  EXPECT_EQ(TheScreen().Cursor(kCursorDefault), arrow);
  TheScreen().SetCursor(1, nullptr);
  EXPECT_EQ(TheScreen().Cursor(1), arrow);
}

TEST_F(FormTest, MoveCommandWithoutAButtonHeldMovesNothingAndReturns) {
  form.Show();
  form.SetLeft(-50);
  EXPECT_EQ(form.Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0), 0);
  EXPECT_EQ(form.Left(), -50);
  EXPECT_EQ(form.Top(), 20);
}

TEST_F(FormTest, CloseRequestRaisesTheCloseEventWhichMayRefuseIt) {
  form.Show();
  form.close_action = CloseAction::None;
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(form.closes, 1);
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(TheApplication().Terminated());
}

// ---- timers -------------------------------------------------------------------------------------

TEST_F(FormTest, TimerTicksAndActsOnlyWhenItsEnabledStateChanges) {
  Timer& tick = *form.tick;
  const HWND h = form.Handle();
  EXPECT_FALSE(tick.Enabled());
  EXPECT_FALSE(KillTimer(h, tick.Id()));  // described disabled: never started
  tick.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return form.ticks >= 3; }));
  // Enabling a running timer does nothing: stopped behind its back, it stays stopped.
  EXPECT_TRUE(KillTimer(h, tick.Id()));
  tick.SetEnabled(true);
  EXPECT_FALSE(KillTimer(h, tick.Id()));
  // A real change starts it again; disabling stops it.
  tick.SetEnabled(false);
  tick.SetEnabled(true);
  EXPECT_TRUE(KillTimer(h, tick.Id()));
  tick.SetEnabled(false);
  tick.SetEnabled(true);
  tick.SetEnabled(false);
  EXPECT_FALSE(KillTimer(h, tick.Id()));
}

// ---- windowed controls and the keyboard ---------------------------------------------------------

TEST_F(FormTest, FirstFocusAndTabOrder) {
  ShowActive();
  // The panels are no tab stops and the drop-down list is hidden: the first track bar.
  ASSERT_TRUE(WaitFor([&] { return form.track1->Focused(); }));
  EXPECT_EQ(form.ActiveControl(), form.track1);
  EXPECT_FALSE(form.panel->TabStop());
  auto tab = [&](bool shift) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
    Pump();
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return form.ActiveControl();
  };
  EXPECT_EQ(tab(false), form.track2);
  EXPECT_EQ(tab(false), form.track1);
  form.chooser->Show();
  EXPECT_TRUE(form.chooser->CanFocus());
  EXPECT_EQ(tab(true), form.chooser);  // children of the panel come right after it: first
  EXPECT_EQ(tab(true), form.track2);
  EXPECT_EQ(tab(false), form.chooser);
  form.panel->Hide();  // a hidden parent hides its children from the tab order
  EXPECT_FALSE(form.chooser->CanFocus());
  form.track2->SetFocus();
  EXPECT_EQ(tab(false), form.track1);
  EXPECT_EQ(tab(false), form.track2);
  form.about->Show();  // the memo is a tab stop
  EXPECT_EQ(tab(false), form.memo);
  EXPECT_EQ(tab(false), form.track1);
}

TEST_F(FormTest, TrackBarKeysAndWheelRaiseAChangeForEveryNotification) {
  ShowActive();
  form.track1->SetFocus();
  ASSERT_TRUE(form.track1->Focused());
  auto changes = [&] {
    int n = 0;
    for (const auto& s : form.log) n += s == "change track1";
    return n;
  };
  const struct {
    WPARAM key;
    int position;
  } keys[] = {
      {VK_UP, 9},   {VK_PRIOR, 8}, {VK_DOWN, 9}, {VK_NEXT, 10},
      {VK_HOME, 0}, {VK_END, 10},  {VK_END, 10}};  // the last one does not move: still reported
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    form.log.clear();
    SendMessageW(GetFocus(), WM_KEYDOWN, k.key, 1);
    SendMessageW(GetFocus(), WM_KEYUP, k.key, 0xC0000001);
    EXPECT_EQ(form.track1->Position(), k.position);
    EXPECT_GE(changes(), 1);
    EXPECT_EQ(changes(), static_cast<int>(form.log.size()));
  }
  // The wheel, one line per notch, up towards the minimum, wherever the pointer is.
  const struct {
    HWND target;
    short delta;
    int position, notifications;
  } wheel[] = {{form.track1->Handle(), 240, 8, 2},
               {form.panel->Handle(), -120, 9, 1},
               {form.Handle(), 60, 9, 0},  // half a notch: kept for the next one
               {form.Handle(), 60, 8, 1}};
  for (const auto& w : wheel) {
    form.log.clear();
    SendMessageW(w.target, WM_MOUSEWHEEL, MAKEWPARAM(0, w.delta), MAKELPARAM(300, 300));
    EXPECT_EQ(form.track1->Position(), w.position);
    EXPECT_EQ(changes(), w.notifications);
  }
  EXPECT_EQ(form.track2->Position(), 10);
  EXPECT_EQ(form.track2->PageSize(), 2);
  EXPECT_EQ(form.track1->PageSize(), 1);
  const LONG_PTR style = GetWindowLongPtrW(form.track1->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & TBS_VERT);
  EXPECT_TRUE(style & TBS_NOTHUMB);
  EXPECT_TRUE(style & WS_TABSTOP);
}

TEST_F(FormTest, ComboBoxSelectionRaisesChange) {
  ComboBox& chooser = *form.chooser;
  EXPECT_EQ(chooser.ItemCount(), 3);
  EXPECT_EQ(chooser.ItemIndex(), 0);
  EXPECT_EQ(chooser.Text(), L"0");
  EXPECT_EQ(chooser.DropDownCount(), 10);
  ShowActive();
  chooser.Show();
  chooser.SetFocus();
  ASSERT_TRUE(chooser.Focused());
  SendMessageW(chooser.Handle(), WM_KEYDOWN, VK_DOWN, 1);
  SendMessageW(chooser.Handle(), WM_KEYUP, VK_DOWN, 0xC0000001);
  EXPECT_EQ(form.log, std::vector<std::string>{"change chooser"});
  EXPECT_EQ(chooser.ItemIndex(), 1);
  EXPECT_EQ(chooser.Text(), L"1");
  form.log.clear();
  chooser.SetItemIndex(2);  // set by the program: no change event
  EXPECT_TRUE(form.log.empty());
  EXPECT_EQ(chooser.Text(), L"2");
  EXPECT_EQ(SendMessageW(chooser.Handle(), CB_GETITEMHEIGHT, 0, 0), 16);
  EXPECT_FALSE(chooser.DroppedDown());
}

TEST_F(FormTest, MemoShowsItsLinesCentredReadOnlyAndTakesClicks) {
  form.about->Show();
  EXPECT_EQ(form.memo->Lines(), (std::vector<std::wstring>{L"un", L"deux \u00e9"}));
  const LONG_PTR style = GetWindowLongPtrW(form.memo->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_TRUE(style & ES_CENTER);
  EXPECT_TRUE(style & ES_MULTILINE);
  // The about panel lies under the dial panel; where only it is, the memo takes the click.
  Click(form, 150, 115);
  EXPECT_EQ(form.Clicks(), std::vector<std::string>{"click memo"});
}

std::vector<HWND> ChildrenTopDown(HWND parent) {
  std::vector<HWND> out;
  for (HWND h = GetWindow(parent, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
    out.push_back(h);
  return out;
}

TEST_F(FormTest, HiddenWindowedControlsGetTheirWindowsWhenFirstShownInTheirStackingPlace) {
  // Shown at creation: windows at once. Hidden, or inside a hidden panel: none yet.
  ASSERT_NE(form.panel->Handle(), nullptr);
  ASSERT_NE(form.track1->Handle(), nullptr);
  EXPECT_EQ(form.about->Handle(), nullptr);
  EXPECT_EQ(form.memo->Handle(), nullptr);
  EXPECT_EQ(form.chooser->Handle(), nullptr);
  EXPECT_EQ(
      ChildrenTopDown(form.Handle()),
      (std::vector<HWND>{form.panel->Handle(), form.track2->Handle(), form.track1->Handle()}));

  // The about panel, made late, still lies between the controls made before and after it, and
  // brings its shown memo with it.
  form.about->Show();
  ASSERT_NE(form.about->Handle(), nullptr);
  ASSERT_NE(form.memo->Handle(), nullptr);
  EXPECT_EQ(GetParent(form.memo->Handle()), form.about->Handle());
  EXPECT_TRUE(GetWindowLongPtrW(form.memo->Handle(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(ChildrenTopDown(form.Handle()),
            (std::vector<HWND>{form.panel->Handle(), form.about->Handle(), form.track2->Handle(),
                               form.track1->Handle()}));
  const HWND about = form.about->Handle();
  form.about->Hide();
  EXPECT_FALSE(GetWindowLongPtrW(about, GWL_STYLE) & WS_VISIBLE);
  form.about->Show();
  EXPECT_EQ(form.about->Handle(), about) << "made once, then shown and hidden";

  // What was set while it had no window is what its window shows.
  form.chooser->SetItemIndex(2);
  form.chooser->Show();
  const HWND chooser = form.chooser->Handle();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(GetParent(chooser), form.panel->Handle());
  EXPECT_EQ(SendMessageW(chooser, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(chooser, CB_GETCURSEL, 0, 0), 2);
  RECT box;
  GetWindowRect(chooser, &box);
  EXPECT_EQ(box.bottom - box.top, 24);
  EXPECT_EQ(form.chooser->Text(), L"2");
}

// ---- errors in the description --------------------------------------------------------------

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

// ---- handles ------------------------------------------------------------------------------------

// Live GDI objects of the process; where the system does not count them (Wine), by probing
// every handle number for an object behind it.
using gui_counts::GdiObjects;
using gui_counts::UserObjects;

TEST(Handles, CountsProbeSeesNewObjects) {
  const int before = GdiObjects();
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_EQ(GdiObjects(), before + 1);
  DeleteObject(brush);
  EXPECT_EQ(GdiObjects(), before);
}

TEST_F(FormTest, RepaintsLeaveGdiAndUserObjectCountsUnchanged) {
  form.Show();
  form.about->Show();
  form.chooser->Show();
  Mouse(form, WM_MOUSEMOVE, 300, 10);  // the bead shows its mouse-over picture
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  const int gdi = GdiObjects(), user = UserObjects();
  const int painted = form.painted;
  for (int i = 0; i < 1000; ++i) {
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    UpdateWindow(form.Handle());
  }
  Pump();
  EXPECT_GE(form.painted - painted, 1000);
  EXPECT_EQ(GdiObjects(), gdi);
  EXPECT_EQ(UserObjects(), user);
}

TEST(Handles, CreatingAndDestroyingFormsLeavesCountsUnchanged) {
  auto build = [] {
    TestForm form;
    DescriptionError error;
    ASSERT_TRUE(form.CreateFromDescription(Parse(kTestForm), error));
    form.Show();
    form.about->Show();
    UpdateWindow(form.Handle());
    Snapshot shot(form.panel->Handle());
    Pump();
  };
  build();  // first use makes the shared things (classes, stand-in fonts)
  const int gdi = GdiObjects(), user = UserObjects();
  for (int i = 0; i < 20; ++i) build();
  Pump();
  EXPECT_EQ(GdiObjects(), gdi);
  EXPECT_EQ(UserObjects(), user);
}

// ---- fonts and sound ----------------------------------------------------------------------------

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool SystemHasFace(const wchar_t* face) {
  detail::ScreenDc screen;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  EnumFontFamiliesExW(screen.Get(), &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

TEST(Fonts, AMissingFaceUsesTheCarriedStandIn) {
  if (RcData(L"FONTS").empty()) GTEST_SKIP() << "no stand-in fonts carried in this build";
  const struct {
    const wchar_t* wanted;
    const wchar_t* stand_in;
  } cases[] = {{L"Xirod", L"Ferrite Core DX Medium"}, {L"Comic Sans MS", L"Comic Neue"}};
  for (const auto& c : cases) {
    if (SystemHasFace(c.wanted)) {
      EXPECT_EQ(detail::ResolveFace(c.wanted), c.wanted);
      continue;
    }
    EXPECT_EQ(detail::ResolveFace(c.wanted), c.stand_in);
    // The stand-in is really there for GDI: a font of that family selects that face.
    detail::FontCache fonts;
    FontSpec spec;
    spec.name = c.wanted;
    spec.bold = true;
    detail::MemoryDc dc;
    detail::Selection select(dc.Get(), fonts.Get(spec));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc.Get(), LF_FACESIZE, face);
    EXPECT_STREQ(face, c.stand_in);
  }
  EXPECT_EQ(detail::ResolveFace(L"No Such Face At All"), L"No Such Face At All");
}

TEST(Sound, CuesAreObservedBeforeTheyPlay) {
  std::vector<std::string> played;
  SetSoundObserver([&](const char* name) { played.push_back(name); });
  PlayResourceSound("click");
  PlayResourceSound("ok");
  SetSoundObserver(nullptr);
  EXPECT_EQ(played, (std::vector<std::string>{"click", "ok"}));
}

// ---- the program's own description and the application ------------------------------------------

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
  EXPECT_STREQ(title, L"Forms test");
  EXPECT_EQ(GetWindow(main->Handle(), GW_OWNER), owner);  // so the owner has the task-bar button
  EXPECT_FALSE(GetWindowLongPtrW(main->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  if (FindResourceW(GetModuleHandleW(nullptr), L"MAINICON", MAKEINTRESOURCEW(14)) != nullptr) {
    EXPECT_NE(SendMessageW(owner, WM_GETICON, ICON_BIG, 0), 0);
  }
  // A guard against a run that would never end: a failure rather than a hang.
  const UINT_PTR guard = SetTimer(nullptr, 0, 20000, EndTheRun);
  app.Run();  // shows it; the fade-in of its create handler ends the run at 243
  KillTimer(nullptr, guard);
  EXPECT_EQ(main->shown, 1);
  EXPECT_EQ(main->AlphaBlendValue(), 243);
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
