// Fades, minimise and restore, the close request, the drag (its clamp, its end, the keys during
// it) and the about panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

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
  ASSERT_TRUE(w.StepUntil([&] { return IsWindowVisible(w->Handle()) && !Lock.MinimisedFlag; }));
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

// Real mouse input through the window system at screen points: a press, moves, a release.
// A press or release is sent at the point of the last move sent, as a mouse reports it, not
// left to the pointer's current place: under Wine each injected move also warps the X pointer,
// and the X server's motion for an earlier warp, handled late, can put the pointer back there
// for a moment, so a bare release could be made at an earlier step's point.
void SendMouse(DWORD flags, POINT at = {0, 0}) {
  static POINT last_move{};  // only one thread sends input at a time; each is joined after
  if (flags & MOUSEEVENTF_MOVE)
    last_move = at;
  else
    at = last_move;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in.mi.dx = (at.x * 65536 + w - 1) / w;
  in.mi.dy = (at.y * 65536 + h - 1) / h;
  SendInput(1, &in, sizeof in);
}

struct DragCase {
  const char* what;
  POINT press;               // in the window
  std::vector<POINT> steps;  // pointer moves, each from the last point
  int pace_ms;               // between two inputs; 0: all of it queued before it is handled
  bool moves;                // false: the press is on a control that starts no drag
};

// Drags as the case says and checks where the window ends: where the release point less the
// point pressed puts it, pulled into the primary screen; or not moved at all.
void CheckDrag(Window& w, const DragCase& c) {
  SCOPED_TRACE(c.what);
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  w->SetLeft(100);
  w->SetTop(120);
  const POINT start{w->Left(), w->Top()};
  POINT at{start.x + c.press.x, start.y + c.press.y};
  std::vector<POINT> path{at};
  for (const POINT step : c.steps) {
    at = {at.x + step.x, at.y + step.y};
    path.push_back(at);
  }
  const auto drive = [&path, pace = std::chrono::milliseconds(c.pace_ms)] {
    SendMouse(MOUSEEVENTF_MOVE, path.front());
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    for (std::size_t i = 1; i < path.size(); ++i) {
      std::this_thread::sleep_for(pace);
      SendMouse(MOUSEEVENTF_MOVE, path[i]);
    }
    std::this_thread::sleep_for(pace);
    SendMouse(MOUSEEVENTF_LEFTUP);
  };
  std::atomic<bool> sent{false};
  std::thread driver;
  if (c.pace_ms == 0) {
    drive();
    sent = true;
  } else {
    driver = std::thread([&] {
      drive();
      sent = true;
    });
  }
  const bool ended =
      w.PumpUntil([&] { return sent && GetQueueStatus(QS_INPUT) == 0 && GetCapture() == nullptr; });
  if (driver.joinable()) driver.join();
  w.Pump();
  ASSERT_TRUE(ended) << "the drag did not end";
  POINT cursor{};
  GetCursorPos(&cursor);
  ASSERT_EQ(cursor.x, path.back().x);
  ASSERT_EQ(cursor.y, path.back().y);

  POINT expect = start;
  if (c.moves) {
    expect = {start.x + path.back().x - path.front().x, start.y + path.back().y - path.front().y};
    expect.y = std::max(expect.y, 0L);
    expect.y = std::min(expect.y, static_cast<LONG>(screen_h - 399));
    expect.x = std::max(expect.x, 0L);
    expect.x = std::min(expect.x, static_cast<LONG>(screen_w - 501));
  }
  EXPECT_EQ(w->Left(), expect.x);
  EXPECT_EQ(w->Top(), expect.y);
}

TEST(Drag, TheWindowEndsWhereTheReleaseLessThePressPutsIt) {
  Window w;
  FadeInFully(w);
  const POINT background{300, 100}, title{100, 12};
  const DragCase cases[] = {
      {"a person's pace", background, {{60, -40}, {40, -10}}, 50, true},
      {"a burst", background, {{60, -40}, {40, -10}}, 0, true},
      {"the title, small quick steps", title, std::vector<POINT>(8, POINT{-9, 7}), 10, true},
      {"the title, one long first step, slowly", title, {{-70, -30}, {2, 1}}, 120, true},
      {"past the right and bottom edges", background, {{400, 300}, {200, 200}}, 40, true},
      {"past the left and top edges", title, {{-180, -130}}, 40, true},
      {"from a dial", CentreOf(w->a), {{60, 60}}, 40, false},
      {"from the keyhole", CentreOf(w->imageback), {{-50, 40}}, 40, false},
  };
  for (const DragCase& c : cases) CheckDrag(w, c);
  EXPECT_EQ(Lock.Dials[0].DialValue, -1) << "a press there and a release elsewhere is no click";
}

// Real keyboard input through the window system: a key going down or up.
void SendKey(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

// Sends the inputs from a thread of their own, `pace_ms` apart, while this one handles messages;
// true once every input was sent and handled and nothing holds the mouse any more.
bool RunInputs(Window& w, const std::vector<std::function<void()>>& inputs, int pace_ms) {
  std::atomic<bool> sent{false};
  std::thread driver([&] {
    for (const auto& input : inputs) {
      input();
      std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    }
    sent = true;
  });
  const bool ended =
      w.PumpUntil([&] { return sent && GetQueueStatus(QS_INPUT) == 0 && GetCapture() == nullptr; });
  driver.join();
  w.Pump();
  return ended;
}

// A drag by the background from window point 300,100 of a window at 100,120: the press there,
// then `before` (moves and keys), then the release, then `after`.
std::vector<std::function<void()>> DragWith(std::vector<std::function<void()>> before,
                                            std::vector<std::function<void()>> after = {}) {
  std::vector<std::function<void()>> inputs = {[] {
                                                 SendMouse(MOUSEEVENTF_MOVE, {400, 220});
                                               },
                                               [] { SendMouse(MOUSEEVENTF_LEFTDOWN); }};
  inputs.insert(inputs.end(), before.begin(), before.end());
  inputs.push_back([] { SendMouse(MOUSEEVENTF_LEFTUP); });
  inputs.insert(inputs.end(), after.begin(), after.end());
  return inputs;
}

std::function<void()> PointerTo(LONG x, LONG y) {
  return [x, y] { SendMouse(MOUSEEVENTF_MOVE, {x, y}); };
}
std::function<void()> Key(WORD vk, bool up) {
  return [vk, up] { SendKey(vk, up); };
}

TEST(Drag, KeysWhileTheWindowFollowsTheMouseDoNotReachTheDials) {
  Window w;
  FadeInFully(w);
  ASSERT_EQ(w.FocusName(), "tba");
  w->SetLeft(100);
  w->SetTop(120);
  // Arrows, Page and Home pressed and released mid-drag; End pressed mid-drag and released after
  // the button: each would turn the focused dial, with its cue.
  const auto inputs =
      DragWith({PointerTo(430, 240), Key(VK_UP, false), Key(VK_UP, true), Key(VK_PRIOR, false),
                Key(VK_PRIOR, true), PointerTo(440, 250), Key(VK_HOME, false), Key(VK_HOME, true),
                Key(VK_LEFT, false), Key(VK_LEFT, true), Key(VK_END, false), PointerTo(450, 260)},
               {Key(VK_END, true)});
  ASSERT_TRUE(RunInputs(w, inputs, 30)) << "the drag did not end";
  EXPECT_EQ(w->Left(), 150);
  EXPECT_EQ(w->Top(), 160);
  EXPECT_TRUE(w.cues().empty());
  EXPECT_EQ(w->tba->Position(), 10);
  EXPECT_EQ(Lock.Dials[0].DialValue, -1);
  EXPECT_TRUE(Lock.DialTokens[0].empty());
  EXPECT_EQ(w.FocusName(), "tba");

  // Once the move is over, the keys turn the focused dial again.
  ASSERT_TRUE(RunInputs(w, {Key(VK_UP, false), Key(VK_UP, true)}, 30));
  EXPECT_EQ(w->tba->Position(), 9);
  EXPECT_EQ(Lock.Dials[0].DialValue, 0);
  EXPECT_FALSE(w.cues().empty());
}

TEST(Drag, EscPutsTheWindowBackWhereTheMoveStartedAndSpendsThePress) {
  Window w;
  FadeInFully(w);
  w->SetLeft(100);
  w->SetTop(120);
  // After Esc the button stays held and the pointer goes on moving: the window stays put.
  const auto inputs = DragWith({PointerTo(460, 260), PointerTo(480, 270), Key(VK_ESCAPE, false),
                                Key(VK_ESCAPE, true), PointerTo(500, 290), PointerTo(510, 300)});
  ASSERT_TRUE(RunInputs(w, inputs, 30)) << "the drag did not end";
  EXPECT_EQ(w->Left(), 100);
  EXPECT_EQ(w->Top(), 120);
  EXPECT_TRUE(w.cues().empty());
  EXPECT_EQ(Lock.Dials[0].DialValue, -1);

  // The next press drags again, from where the window was put back.
  ASSERT_TRUE(RunInputs(w, DragWith({PointerTo(420, 230)}), 30)) << "the drag did not end";
  EXPECT_EQ(w->Left(), 120);
  EXPECT_EQ(w->Top(), 130);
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
    const POINT p = CentreOf(padlock_test::DialOf(w, i).picture);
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
