// The timer component; windowed controls and the keyboard: focus and tab order, track bars,
// drop-down lists, the memo, and windows made when a hidden control is first shown.
#include "FormsTest.h"

namespace forms_test {
namespace {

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

TEST_F(FormTest, AWaitingControlGivenTheFocusBeforeTheFirstFrameGetsItsWindowAtOnce) {
  ASSERT_TRUE(form.track2->Waiting());
  form.Show();
  form.track2->SetFocus();  // before any message: the first frame is not up yet
  ASSERT_NE(form.track2->Handle(), nullptr);
  EXPECT_NE(form.track1->Handle(), nullptr) << "the waiting windows are made together";
  EXPECT_EQ(GetFocus(), form.track2->Handle());
  EXPECT_EQ(form.ActiveControl(), form.track2);
  // In their stacking place: beneath the panel made after them.
  EXPECT_EQ(ChildrenTopDown(form.Handle()),
            (std::vector<HWND>{form.panel->Handle(), form.track2->Handle(), form.track1->Handle()}));
}

TEST_F(FormTest, HiddenWindowedControlsGetTheirWindowsWhenFirstShownInTheirStackingPlace) {
  // Shown at creation: windows at once. Hidden, or inside a hidden panel: none yet. Shown but
  // covered whole by the panel made after them (the track bars): none until the first frame.
  ASSERT_NE(form.panel->Handle(), nullptr);
  for (const TrackBar* track : {form.track1, form.track2}) {
    EXPECT_TRUE(track->Waiting()) << track->Name();
    EXPECT_EQ(track->Handle(), nullptr) << track->Name();
  }
  EXPECT_EQ(form.about->Handle(), nullptr);
  EXPECT_EQ(form.memo->Handle(), nullptr);
  EXPECT_EQ(form.chooser->Handle(), nullptr);
  EXPECT_FALSE(form.about->Waiting());
  form.Show();
  ASSERT_TRUE(WaitFor([&] { return form.track1->Handle() != nullptr; }));
  EXPECT_FALSE(form.track1->Waiting());
  ASSERT_NE(form.track2->Handle(), nullptr);
  EXPECT_EQ(form.about->Handle(), nullptr);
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

}  // namespace
}  // namespace forms_test
