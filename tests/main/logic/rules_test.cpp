#include "Rules.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace padlock;

TEST(DialRules, StepsClampAtNineAndOff) {
  struct Case {
    int from, up, down;
  };
  const Case cases[] = {{-1, 0, -1}, {0, 1, -1}, {4, 5, 3}, {8, 9, 7}, {9, 9, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(StepUp(c.from), c.up) << c.from;
    EXPECT_EQ(StepDown(c.from), c.down) << c.from;
  }
}

TEST(DialRules, TrackPositionMapsBottomToOffAndTopToNine) {
  const int expected[11] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1};
  for (int p = 0; p <= 10; ++p) EXPECT_EQ(ValueFromTrack(p), expected[p]) << p;
}

TEST(DialRules, DisplayRule) {
  for (int v = -1; v <= 9; ++v) {
    EXPECT_EQ(PictureIndex(v), v + 1);
    EXPECT_EQ(DialCaption(v, "off"), v == -1 ? std::string("off") : std::to_string(v));
  }
  for (int d = 0; d <= 9; ++d) EXPECT_EQ(ValueFromChooser(std::to_string(d)), d);
}

TEST(Fades, FadeInTakes27StepsTo243AndTheNextTickStops) {
  std::uint8_t a = 0;
  int steps = 0;
  std::uint8_t next = 0;
  while (FadeInStep(a, next)) {
    EXPECT_EQ(next, a + 9);
    a = next;
    ++steps;
  }
  EXPECT_EQ(steps, 27);
  EXPECT_EQ(a, 243);
}

TEST(Fades, FadeOutMeetsZeroExactlyFromEveryReachableValue) {
  std::set<int> seen;
  for (int start = 0; start <= 243; start += 9) {
    std::uint8_t a = static_cast<std::uint8_t>(start), next = 0;
    int steps = 0;
    while (FadeOutStep(a, next)) {
      EXPECT_EQ(next % 9, 0);
      EXPECT_LT(next, a);
      a = next;
      ++steps;
      seen.insert(a);
    }
    EXPECT_EQ(a, 0);
    EXPECT_EQ(steps, start / 9);
  }
  EXPECT_EQ(seen.size(), 27u);  // 0, 9, ..., 234
}

TEST(Clamp, FourTestsInOrder) {
  const int W = 1024, H = 768, w = 501, h = 399;
  struct Case {
    const char* what;
    WindowPlace in, out;
  };
  const Case cases[] = {
      {"inside", {100, 100, w, h}, {100, 100, w, h}},
      {"above the top", {100, -40, w, h}, {100, 0, w, h}},
      {"below the bottom", {100, 500, w, h}, {100, H - h, w, h}},
      {"left of the left", {-300, 100, w, h}, {0, 100, w, h}},
      {"right of the right", {900, 100, w, h}, {W - w, 100, w, h}},
      {"exactly on the top-left edges", {0, 0, w, h}, {0, 0, w, h}},
      {"exactly on the bottom-right edges", {W - w, H - h, w, h}, {W - w, H - h, w, h}},
      {"past a corner", {2000, -2000, w, h}, {W - w, 0, w, h}},
      {"screen smaller than the window", {10, 10, w, h}, {300 - w, 200 - h, w, h}},
  };
  for (const Case& c : cases) {
    const bool small = std::string(c.what) == "screen smaller than the window";
    EXPECT_EQ(ClampIntoScreen(c.in, small ? 300 : W, small ? 200 : H), c.out) << c.what;
  }
}

}  // namespace
