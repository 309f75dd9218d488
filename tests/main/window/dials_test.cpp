// The four dials driven through real window messages: clicks, right-clicks, the chooser, the
// hidden track bars with keys and the wheel, and the focus on hover.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Token.h"

namespace {

using padlock::Lock;
using padlock_test::CentreOf;
using padlock_test::ChooseItem;
using padlock_test::DialOf;
using padlock_test::DialState;
using padlock_test::StateOf;
using padlock_test::StoreOf;
using padlock_test::Window;

// The dial shows its value by the display rule and holds its token.
void ExpectShows(Window& w, int i, int value) {
  const padlock_test::Dial d = DialOf(w, i);
  EXPECT_EQ(Lock.Dials[i].DialValue, value) << "dial " << i;
  EXPECT_EQ(d.picture->Picture(), StoreOf(w, value + 1)->Picture()) << "dial " << i;
  EXPECT_EQ(d.label->Caption(), value < 0 ? L"off" : std::to_wstring(value)) << "dial " << i;
  EXPECT_EQ(Lock.DialTokens[i], padlock::MakeToken(value)) << "dial " << i;
}

void ClickDial(Window& w, int i) {
  const POINT p = CentreOf(DialOf(w, i).picture);
  w.Click(p.x, p.y);
}
void RightClickDial(Window& w, int i) {
  const POINT p = CentreOf(DialOf(w, i).picture);
  w.RightClick(p.x, p.y);
}
void ClickLabel(Window& w, int i) {
  const POINT p = CentreOf(DialOf(w, i).label);
  w.Click(p.x, p.y);
}
void HoverDial(Window& w, int i) {
  const POINT p = CentreOf(DialOf(w, i).picture);
  w.Move(p.x, p.y);
}

TEST(Dials, ClicksAndRightClicksStepAndClamp) {
  Window w;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("dial " + std::to_string(i));
    RightClickDial(w, i);  // a never-set dial stays off but now holds the token of -1
    ExpectShows(w, i, -1);
    EXPECT_NE(Lock.DialTokens[i], "");
    ClickDial(w, i);
    ExpectShows(w, i, 0);
    RightClickDial(w, i);
    ExpectShows(w, i, -1);
    for (int k = 0; k < 11; ++k) ClickDial(w, i);  // ten steps reach 9, the eleventh stays there
    ExpectShows(w, i, 9);
    RightClickDial(w, i);
    ExpectShows(w, i, 8);
  }
  // Every change played one "click", and nothing else was heard.
  EXPECT_EQ(w.cues(), std::vector<std::string>(4 * 15, "click"));
}

TEST(Dials, ChooserOpensOnTheLabelAndShowsItsOwnLastChoice) {
  Window w;
  for (int k = 0; k < 6; ++k) ClickDial(w, 1);  // dial b at 5 by clicks
  w.cues().clear();
  const padlock_test::Dial b = DialOf(w, 1);
  const std::string token = Lock.DialTokens[1];

  ClickLabel(w, 1);
  EXPECT_FALSE(b.label->Visible());
  EXPECT_TRUE(b.chooser->Visible());
  EXPECT_EQ(b.chooser->Text(), L"0") << "the chooser's own last choice, not the dial's digit";
  EXPECT_TRUE(w.cues().empty()) << "opening the chooser is silent";
  EXPECT_EQ(Lock.Dials[1].DialValue, 5);
  EXPECT_EQ(Lock.DialTokens[1], token);

  ChooseItem(w, b.chooser, 7);
  EXPECT_TRUE(b.label->Visible());
  EXPECT_FALSE(b.chooser->Visible());
  ExpectShows(w, 1, 7);
  EXPECT_EQ(w.cues(), std::vector<std::string>{"click"});

  // Reopened later, it shows 7 again even after clicks moved the dial on.
  ClickDial(w, 1);
  ExpectShows(w, 1, 8);
  ClickLabel(w, 1);
  EXPECT_EQ(b.chooser->Text(), L"7");

  // A click while it is open closes it without taking its selection and steps from the value.
  RightClickDial(w, 1);
  EXPECT_TRUE(b.label->Visible());
  EXPECT_FALSE(b.chooser->Visible());
  ExpectShows(w, 1, 7);
}

TEST(Dials, TrackBarsFollowTheirOwnPositionNotTheShownDigit) {
  Window w;
  for (int k = 0; k < 6; ++k) ClickDial(w, 0);  // dial a at 5 by clicks, its track bar still at 10
  EXPECT_EQ(w.FocusName(), "tba");
  w.cues().clear();
  w.Key(VK_UP);
  EXPECT_EQ(w->tba->Position(), 9);
  EXPECT_EQ(Lock.Dials[0].TrackPosition, 9);
  ExpectShows(w, 0, 0);  // position 9 is the digit 0, not 4 or 6
  // The key's press and release each report a change, and each report plays its sound.
  EXPECT_EQ(w.cues(), std::vector<std::string>(2, "click"));

  struct Step {
    unsigned key;
    int position, value;
  };
  const Step steps[] = {{VK_LEFT, 8, 1},  {VK_DOWN, 9, 0},  {VK_RIGHT, 10, -1}, {VK_HOME, 0, 9},
                        {VK_END, 10, -1}, {VK_PRIOR, 9, 0}, {VK_NEXT, 10, -1}};
  for (const Step& s : steps) {
    w.Key(s.key);
    EXPECT_EQ(w->tba->Position(), s.position) << "key " << s.key;
    ExpectShows(w, 0, s.value);
  }
}

TEST(Dials, PageSizeIsOneOnDialAAndTwoOnTheOthers) {
  Window w;
  for (int i = 0; i < 4; ++i) {
    HoverDial(w, i);
    EXPECT_EQ(w.FocusName(), DialOf(w, i).track->Name());
    w.Key(VK_PRIOR);
    EXPECT_EQ(DialOf(w, i).track->Position(), i == 0 ? 9 : 8);
    ExpectShows(w, i, i == 0 ? 0 : 1);
  }
}

TEST(Dials, TheWheelTurnsTheFocusedDial) {
  Window w;
  HoverDial(w, 2);
  w.cues().clear();
  w.Wheel(+3);
  EXPECT_EQ(w->tbc->Position(), 7);
  ExpectShows(w, 2, 2);
  EXPECT_FALSE(w.cues().empty());
  w.Wheel(-1);
  EXPECT_EQ(w->tbc->Position(), 8);
  ExpectShows(w, 2, 1);
  for (int i : {0, 1, 3}) EXPECT_EQ(Lock.Dials[i].DialValue, -1);
}

TEST(Dials, TrackChangeWhileTheChooserIsOpenLeavesTheChooserOpen) {
  Window w;
  ClickLabel(w, 3);
  HoverDial(w, 3);
  w.Key(VK_HOME);
  ExpectShows(w, 3, 9);
  EXPECT_TRUE(w->cd->Visible());
  EXPECT_FALSE(w->ld->Visible());
  EXPECT_EQ(w->cd->Text(), L"0");
}

TEST(Dials, HoverFocusesTheTrackBarSilentlyAndTabReachesOpenChoosers) {
  Window w;
  for (int i : {3, 1, 2, 0}) {
    HoverDial(w, i);
    EXPECT_EQ(w.FocusName(), DialOf(w, i).track->Name());
  }
  EXPECT_TRUE(w.cues().empty());
  ClickLabel(w, 1);  // cb opens: the Tab order now passes through it
  HoverDial(w, 3);
  const char* order[] = {"cb", "tba", "tbb", "tbc", "tbd"};
  for (const char* name : order) {
    w.Key(VK_TAB);
    EXPECT_EQ(w.FocusName(), name);
  }
}

TEST(Dials, TwinsAreIndependent) {
  Window w;
  for (int i = 0; i < 4; ++i) {
    DialState before[4];
    for (int j = 0; j < 4; ++j) before[j] = StateOf(w, j);
    ClickDial(w, i);
    RightClickDial(w, i);
    ClickLabel(w, i);
    ChooseItem(w, DialOf(w, i).chooser, 3);
    HoverDial(w, i);
    w.Key(VK_UP);
    for (int j = 0; j < 4; ++j) {
      if (j == i) continue;
      EXPECT_TRUE(StateOf(w, j) == before[j]) << "dial " << i << " changed dial " << j;
    }
  }
}

}  // namespace
