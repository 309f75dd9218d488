// A long run of random player input over every dial handler and the keyhole check: after every
// event each dial still follows its rules and only the dial the event was meant for has changed,
// and the process holds no more GDI or USER objects or memory at the end than early on.
//
// Memory is measured three ways, from the finest to the coarsest, since the system's own share
// moves on its own:
//   - the live bytes of the C++ allocations (operator new, replaced below): the program's objects
//     and strings, nothing of the system's. The event sequence is fixed, so this figure is too:
//     no growth at all is allowed;
//   - the busy bytes of the process heaps: ours through operator new, plus what the system
//     allocates on our behalf. Wine's own calls keep a little, more on a busy machine (about a
//     byte per PlaySound call, 7 per drop-down list shown; per event of this mix 1.4 measured on
//     a quiet machine, 5.8 with three busy loops beside on two cores): the bound is
//     kHeapPerEvent, which a block of 128 bytes kept by one kind of event in eight exceeds;
//   - the committed memory, which holds the heaps: each sound call runs on a thread of its own
//     whose stack (a megabyte) comes and goes, so the least of many samples early is compared with
//     the least of many late, allowing the heaps' bound and two threads' stacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <random>
#include <vector>

#include "GuiCounts.h"
#include "Harness.h"
// After windows.h, which Harness.h brings in.
#include <psapi.h>

#include "Token.h"

namespace {
std::atomic<long long> live_bytes{0};
}  // namespace

// Every C++ allocation of the test program, the program's code linked into it included.
void* operator new(std::size_t n) {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  live_bytes += static_cast<long long>(_msize(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= static_cast<long long>(_msize(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using padlock::Lock;
using padlock_test::CentreOf;
using padlock_test::DialOf;
using padlock_test::DialState;
using padlock_test::StateOf;
using padlock_test::StoreOf;
using padlock_test::Window;

// The process's committed memory; Wine leaves PrivateUsage at 0 but fills the commit charge.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// The bytes of every block in use in the process heaps.
long long HeapBusyBytes() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  long long busy = 0;
  for (HANDLE heap : heaps) {
    if (!HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return busy;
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
  constexpr int kFirstCount = 1000;     // the counts start once this many events have passed
  constexpr int kSampleEvery = 500;     // committed memory: a sample every so many events,
  constexpr int kSampledEvents = 10000;  // over this many events at the start and at the end
  constexpr long long kHeapPerEvent = 16;  // bytes
  constexpr long long kThreadStacks = 2 * 1024 * 1024;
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
  long long cpp = 0, heap = 0;
  SIZE_T early = SIZE_MAX, late = SIZE_MAX;

  for (int n = 0; n < kEvents; ++n) {
    if (n == kFirstCount) {
      gdi = gui_counts::ProgramGdiObjects();
      user = gui_counts::UserObjects();
      cpp = live_bytes;
      heap = HeapBusyBytes();
    }
    if (n >= kFirstCount && n % kSampleEvery == 0) {
      if (n < kFirstCount + kSampledEvents) early = std::min(early, PrivateBytes());
      if (n >= kEvents - kSampledEvents) late = std::min(late, PrivateBytes());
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

  w.Pump();
  late = std::min(late, PrivateBytes());
  EXPECT_EQ(gui_counts::ProgramGdiObjects(), gdi);
  EXPECT_EQ(gui_counts::UserObjects(), user);
  const long long cpp_now = live_bytes, heap_now = HeapBusyBytes();
  const long long counted = kEvents - kFirstCount;
  std::printf("after %d and %d events: C++ live bytes %lld and %lld, heap busy bytes %lld and %lld "
              "(%.2f an event), committed %llu and %llu (least of every %d events of %d)\n",
              kFirstCount, kEvents, cpp, cpp_now, heap, heap_now,
              static_cast<double>(heap_now - heap) / static_cast<double>(counted),
              static_cast<unsigned long long>(early), static_cast<unsigned long long>(late),
              kSampleEvery, kSampledEvents);
  EXPECT_LE(cpp_now, cpp) << "the program's C++ allocations grew";
  EXPECT_LE(heap_now - heap, kHeapPerEvent * counted) << "the process heaps grew";
  ASSERT_NE(early, SIZE_MAX) << "no memory figure to compare";
  EXPECT_LE(static_cast<long long>(late) - static_cast<long long>(early),
            kHeapPerEvent * counted + kThreadStacks)
      << "the committed memory grew";
}

}  // namespace
