// Fades, minimise and restore, the close request, the drag's clamp and the about panel.
#include <gtest/gtest.h>

#include "Harness.h"
#include "padlock_settings.h"

namespace {

using padlock::Lock;
using padlock_test::CentreOf;
using padlock_test::Window;

void FadeInFully(Window& w) {
  ASSERT_TRUE(w.PumpUntil([&] { return !w->fondu->Enabled(); }, 10000));
  ASSERT_EQ(w->AlphaBlendValue(), 243);
}

TEST(Fades, QuitFadeTakes27StepsAndTheNextTickQuits) {
  Window w;
  FadeInFully(w);
  const POINT bead = CentreOf(w->close);
  // The clicks are not followed by a pump: the real 12 ms timer must not tick before the test
  // takes the steps by hand, however slow the machine is.
  w.Click(bead.x, bead.y, false);
  EXPECT_EQ(w.cues(), std::vector<std::string>{"ok"});
  ASSERT_TRUE(w->fondu_quit->Enabled());
  EXPECT_EQ(w->AlphaBlendValue(), 243) << "the click itself does not step the fade";

  // Step by hand, without the real timer in between.
  w->fondu_quit->SetEnabled(false);
  for (int step = 1; step <= 27; ++step) {
    w->fondu_quitTimer(nullptr);
    ASSERT_EQ(w->AlphaBlendValue(), 243 - 9 * step);
    if (step == 5) {
      // A second click plays again but neither restarts nor speeds the fade.
      w.Click(bead.x, bead.y, false);
      EXPECT_EQ(w.cues().size(), 2u);
      EXPECT_EQ(w->AlphaBlendValue(), 198);
      w->fondu_quit->SetEnabled(false);
    }
  }
  EXPECT_FALSE(w.TakeQuit());
  w->fondu_quit->SetEnabled(true);
  w->fondu_quitTimer(nullptr);
  EXPECT_EQ(w->AlphaBlendValue(), 0);
  EXPECT_FALSE(w->fondu_quit->Enabled());
  EXPECT_TRUE(w.TakeQuit()) << "the 28th tick ends the program";
}

TEST(Fades, MinimiseThenRestoreFadesInFromZero) {
  Window w;
  FadeInFully(w);
  const POINT bead = CentreOf(w->mini);
  w.Click(bead.x, bead.y);
  EXPECT_EQ(w.cues(), std::vector<std::string>{"ok"});
  ASSERT_TRUE(w.PumpUntil([] { return Lock.MinimisedFlag; }, 10000));
  EXPECT_EQ(w->AlphaBlendValue(), 0);
  EXPECT_FALSE(w->fondu_mini->Enabled());
  EXPECT_FALSE(IsWindowVisible(w->Handle())) << "minimised with the application";
  w.Pump();
  EXPECT_EQ(w->AlphaBlendValue(), 0) << "stays invisible while minimised";

  // Back from the task bar: shown again at 0, the first paint restarts the fade-in.
  SendMessageW(forms::TheApplication().OwnerHandle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(w.PumpUntil([&] { return IsWindowVisible(w->Handle()) && !Lock.MinimisedFlag; }));
  EXPECT_TRUE(w->fondu->Enabled());
  EXPECT_LT(w->AlphaBlendValue(), 243);
  FadeInFully(w);
  EXPECT_FALSE(Lock.MinimisedFlag);
  EXPECT_FALSE(w.TakeQuit());
}

// Puts the window back in the middle of its fade-in: on a slow machine the real fade-in may have
// ended while the window was being shown and activated.
void MidFadeIn(Window& w) {
  w->SetAlphaBlendValue(90);
  w->fondu->SetEnabled(true);
}

// A fade-out started during the fade-in must still finish: the fade-in stops.
TEST(Fades, FadeOutDuringTheFadeInCompletes) {
  {
    Window w;
    MidFadeIn(w);
    w->closeClick(nullptr);
    EXPECT_FALSE(w->fondu->Enabled());
    ASSERT_TRUE(w.PumpUntil([&] { return w.TakeQuit(); }, 10000)) << "the close never ended";
    EXPECT_EQ(w->AlphaBlendValue(), 0);
  }
  {
    Window w;
    MidFadeIn(w);
    w->miniClick(nullptr);
    ASSERT_TRUE(w.PumpUntil([] { return Lock.MinimisedFlag; }, 10000));
    w.Pump();
    EXPECT_FALSE(w->fondu->Enabled());
    EXPECT_EQ(w->AlphaBlendValue(), 0) << "no fade-in behind the minimised window";
    SendMessageW(forms::TheApplication().OwnerHandle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(w.PumpUntil([&] { return IsWindowVisible(w->Handle()); }));
  }
}

TEST(Fades, CloseAndMinimiseTogetherEndTheProgram) {
  Window w;
  FadeInFully(w);
  w->closeClick(nullptr);
  w->miniClick(nullptr);
  ASSERT_TRUE(w.PumpUntil([&] { return w.TakeQuit(); }, 10000));
  EXPECT_EQ(w->AlphaBlendValue(), 0);
  if (IsWindowVisible(w->Handle()) == FALSE) {
    SendMessageW(forms::TheApplication().OwnerHandle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    w.Pump();
  }
}

TEST(Fades, CloseRequestOfTheWindowSystemEndsAtOnce) {
  Window w;
  FadeInFully(w);
  SendMessageW(w->Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(w->fondu_quit->Enabled());
  // Read before any message is handled: a slow machine's pump may take a timer tick afterwards.
  EXPECT_EQ(w->AlphaBlendValue(), 243) << "no fade before the end";
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
      << "no fade: the program is told to end at once";
  EXPECT_TRUE(w.TakeQuit());
}

TEST(Drag, MoveWithoutAButtonClampsIntoTheScreen) {
  Window w;
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    int left, top, expect_left, expect_top;
  };
  const Case cases[] = {
      {-120, 50, 0, 50}, {screen_w - 200, 50, screen_w - 501, 50},
      {40, -30, 40, 0},  {40, screen_h - 100, 40, screen_h - 399},
      {0, 0, 0, 0},      {screen_w - 501, screen_h - 399, screen_w - 501, screen_h - 399},
  };
  for (const POINT over : {POINT{300, 100}, POINT{100, 12}}) {  // the background, the title
    for (const Case& c : cases) {
      w->SetLeft(c.left);
      w->SetTop(c.top);
      w.Move(over.x, over.y);
      EXPECT_EQ(w->Left(), c.expect_left) << c.left << "," << c.top;
      EXPECT_EQ(w->Top(), c.expect_top) << c.left << "," << c.top;
    }
  }
  // Over any other control nothing is clamped.
  w->SetLeft(-120);
  for (const POINT p : {CentreOf(w->a), CentreOf(w->close), CentreOf(w->about),
                        CentreOf(w->imageback), POINT{160, 183}}) {
    w.Move(p.x, p.y);
    EXPECT_EQ(w->Left(), -120) << p.x << "," << p.y;
  }
}

TEST(About, PanelsTradePlacesAndTheTimerIsNotRestarted) {
  Window w;
  const std::vector<std::wstring> text = {L"Z4RU by Tolvi",
                                          L"https://vortel.example.org/",
                                          L"",
                                          L"Trouves la combinaison secr\u00e8te et ",
                                          L"ouvres le cadenas.",
                                          L"",
                                          L"Bon exercice l'ami !!!"};
  EXPECT_EQ(w->Memo1->Lines(), text);

  const POINT dial = CentreOf(w->b);
  w.Click(dial.x, dial.y);
  w.cues().clear();
  const POINT about = CentreOf(w->about);
  w.Click(about.x, about.y);
  EXPECT_EQ(w.cues(), std::vector<std::string>{"ok"});
  EXPECT_FALSE(w->btn1->Visible());
  EXPECT_TRUE(w->btn2->Visible());
  EXPECT_TRUE(w->timabout->Enabled());
  w.Click(about.x, about.y);  // again: the sound, nothing else
  EXPECT_EQ(w.cues().size(), 2u);
  EXPECT_TRUE(w->btn2->Visible());

  // A click on the memo closes the panel at once.
  const POINT memo = CentreOf(w->Memo1);
  w.Click(memo.x, memo.y);
  EXPECT_EQ(w.cues().size(), 3u);
  EXPECT_TRUE(w->btn1->Visible());
  EXPECT_FALSE(w->btn2->Visible());
  EXPECT_FALSE(w->timabout->Enabled());
  EXPECT_EQ(Lock.Dials[1].DialValue, 0);
  EXPECT_EQ(w->lb->Caption(), L"0");

  // Left alone, the panel closes itself with its timer.
  w.Click(about.x, about.y);
  ASSERT_TRUE(w.PumpUntil([&] { return w->btn1->Visible(); }, 10000));
  EXPECT_FALSE(w->btn2->Visible());
  EXPECT_FALSE(w->timabout->Enabled());
  EXPECT_EQ(w.cues(), std::vector<std::string>(5, "ok"));
}

TEST(About, WorksAtTheMovedPlacesOfAnOpenPadlock) {
  Window w;
  for (int i = 0; i < 4; ++i) {
    forms::Image* dials[4] = {w->a, w->b, w->c, w->d};
    const POINT p = CentreOf(dials[i]);
    const int answer = padlock_settings::kSecretDigits[padlock_settings::kDialSlot[i]];
    for (int k = -1; k < answer; ++k) w.Click(p.x, p.y);
  }
  const POINT keyhole = CentreOf(w->imageback);
  w.Click(keyhole.x, keyhole.y);
  ASSERT_EQ(w->btn1->Top(), 204);
  const POINT about = CentreOf(w->about);
  w.Click(about.x, about.y);
  EXPECT_TRUE(w->btn2->Visible());
  EXPECT_EQ(w->btn2->Top(), 185);
  // A click on the about panel's own border closes it too.
  const RECT panel = w->btn2->BoundsInForm();
  w.Click(panel.left + 2, panel.top + 2);
  EXPECT_TRUE(w->btn1->Visible());
  EXPECT_EQ(w->btn1->Top(), 204);
  EXPECT_EQ(w->Back01->Picture(), w->back02->Picture());
}

}  // namespace
