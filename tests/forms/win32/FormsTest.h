// What the tests of the form library share: the test pictures and descriptions carried as
// resources and a test form with a component of every kind; what every window test shares
// (message handling with a time limit, mouse input as the window system delivers it, painted
// pixels read back) is in tests/support/GuiTest.h.
#pragma once

#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <uxtheme.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DescriptionReader.h"
#include "Forms.h"
#include "GuiCounts.h"
#include "GuiTest.h"
#include "Internal.h"

namespace forms_test {

using namespace forms;

// ---- helpers ------------------------------------------------------------------------------------

using gui_test::MouseWindow;
using gui_test::RcData;
using gui_test::Rgb;
using gui_test::Snapshot;

// The test pictures are carried as RCDATA named after their file: bead-red.png -> BEAD_RED_PNG.
inline std::vector<std::uint8_t> PictureFile(const std::string& file) {
  std::wstring name;
  for (char ch : file) name += (ch == '.' || ch == '-') ? L'_' : static_cast<wchar_t>(toupper(ch));
  return RcData(name);
}

inline void FillPictures(ObjectDesc& desc) {
  for (auto& p : desc.properties)
    if (p.value.kind == Value::Kind::Picture) p.value.bytes = PictureFile(p.value.text);
  for (auto& child : desc.children) FillPictures(child);
}

inline ObjectDesc Parse(const std::string& text) {
  ObjectDesc root;
  DescriptionError error;
  EXPECT_TRUE(ParseDescription(text, root, error)) << DescribeError(error);
  FillPictures(root);
  return root;
}

inline void Pump() { TheApplication().ProcessMessages(); }

// Handles messages until the condition holds or the time is up; answers the condition.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 5000) {
  return gui_test::PumpUntil(Pump, condition, timeout_ms);
}

inline void Mouse(const Form& form, UINT msg, int x, int y, WPARAM keys = 0) {
  gui_test::SendMouse(form.Handle(), msg, x, y, keys);
}

inline void Click(const Form& form, int x, int y) {
  Mouse(form, WM_MOUSEMOVE, x, y);
  Mouse(form, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, x, y);
}

// ---- the test form ------------------------------------------------------------------------------

inline constexpr char kTestForm[] = R"(object Form1: TTestForm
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

inline std::string NameOf(Object* o) {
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

}  // namespace forms_test
