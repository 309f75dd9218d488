// A long run of random player input over every dial handler and the keyhole check: after every
// event each dial still follows its rules and only the dial the event was meant for has changed,
// and the process holds no more GDI or USER objects or memory at the end than early on.
#include <gtest/gtest.h>

#include <random>

#include "GuiCounts.h"
#include "Harness.h"
// After windows.h, which Harness.h brings in.
#include <psapi.h>

#include "Token.h"

namespace {

using padlock::Lock;
using padlock_test::CentreOf;
using padlock_test::DialOf;
using padlock_test::DialState;
using padlock_test::StateOf;
using padlock_test::StoreOf;
using padlock_test::Window;

// The process's private memory; Wine leaves PrivateUsage at 0 but fills the commit charge.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// The dial whose track bar or chooser has the keyboard focus, or -1.
int FocusedDial(Window& w) {
  const HWND focus = GetFocus();
  if (focus == nullptr) return -1;  // a chooser never shown has no window either
  for (int i = 0; i < 4; ++i) {
    const padlock_test::Dial d = DialOf(w, i);
    if (focus == d.track->Handle() || focus == d.chooser->Handle()) return i;
  }
  return -1;
}

::testing::AssertionResult FollowsTheRules(Window& w, int i) {
  const int value = Lock.Dials[i].DialValue;
  if (value < -1 || value > 9) return ::testing::AssertionFailure() << "value " << value;
  const padlock_test::Dial d = DialOf(w, i);
  if (d.picture->Picture() != StoreOf(w, value + 1)->Picture())
    return ::testing::AssertionFailure() << "picture of " << value;
  if (d.label->Caption() != (value < 0 ? L"off" : std::to_wstring(value)))
    return ::testing::AssertionFailure() << "caption of " << value;
  const std::string& token = Lock.DialTokens[i];
  if (!token.empty() && token != padlock::MakeToken(value))
    return ::testing::AssertionFailure() << "token of " << value;
  return ::testing::AssertionSuccess();
}

TEST(Soak, HundredThousandRandomEvents) {
  Window w;
  std::mt19937 rng(20261216);
  const unsigned keys[] = {VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_PRIOR, VK_NEXT, VK_HOME, VK_END};
  constexpr int kEvents = 100000;
  // Every path once on every dial first, so that what the library and the system create once
  // (each drop-down list's first showing, for one) is there before the first count.
  for (int i = 0; i < 4; ++i) {
    const padlock_test::Dial d = DialOf(w, i);
    const POINT label = CentreOf(d.label), picture = CentreOf(d.picture);
    w.Click(label.x, label.y);
    ChooseItem(w, d.chooser, i);
    w.RightClick(picture.x, picture.y);
    w.Move(picture.x, picture.y);
    w.Key(VK_UP);
    w.Wheel(1);
  }
  int gdi = 0, user = 0;
  SIZE_T memory = 0;

  for (int n = 0; n < kEvents; ++n) {
    if (n == 1000) {
      gdi = gui_counts::ProgramGdiObjects();
      user = gui_counts::UserObjects();
      memory = PrivateBytes();
    }
    const int dial = static_cast<int>(rng() % 4);
    const padlock_test::Dial d = DialOf(w, dial);
    w.cues().clear();  // the record of cues would otherwise grow with the run
    DialState before[4];
    for (int j = 0; j < 4; ++j) before[j] = StateOf(w, j);
    int target = dial;  // the dial this event may change; -1 for none

    // Mouse input comes faster than the window repaints: paint every few events.
    const bool pump = n % 8 == 0;
    const POINT centre = CentreOf(d.picture);
    switch (rng() % 8) {
      case 0:
        w.Click(centre.x, centre.y, pump);
        break;
      case 1:
        w.RightClick(centre.x, centre.y, pump);
        break;
      case 2:
        if (d.label->Visible()) {
          const POINT p = CentreOf(d.label);
          w.Click(p.x, p.y, pump);
        }
        break;
      case 3:
        if (d.chooser->Visible()) ChooseItem(w, d.chooser, static_cast<int>(rng() % 10));
        break;
      case 4:
        w.Move(centre.x, centre.y, pump);
        break;
      case 5:
        target = FocusedDial(w);
        w.Key(keys[rng() % 8]);
        break;
      case 6:
        target = FocusedDial(w);
        w.Wheel(rng() % 2 ? 1 : -1);
        break;
      default: {
        target = -1;
        const POINT p = CentreOf(w->imageback);
        w.Click(p.x, p.y, pump);
      }
    }

    for (int j = 0; j < 4; ++j) {
      ASSERT_TRUE(FollowsTheRules(w, j)) << "event " << n << ", dial " << j;
      if (j == target) continue;
      ASSERT_TRUE(StateOf(w, j) == before[j]) << "event " << n << ", dial " << j;
    }
  }

  EXPECT_EQ(gui_counts::ProgramGdiObjects(), gdi);
  EXPECT_EQ(gui_counts::UserObjects(), user);
  ASSERT_GT(memory, 0u) << "no memory figure to compare";
  const SIZE_T now = PrivateBytes();
  std::printf("private bytes after 1000 events: %llu, after %d: %llu\n",
              static_cast<unsigned long long>(memory), kEvents,
              static_cast<unsigned long long>(now));
  // The heap moves by about a megabyte either way as the sound call's threads come and go.
  EXPECT_LE(now, memory + 2 * 1024 * 1024) << "memory grew";
}

}  // namespace
