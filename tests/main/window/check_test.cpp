// The keyhole check and the opening of the padlock, with the build's own combination.
#include <gtest/gtest.h>

#include "Harness.h"
#include "padlock_settings.h"

namespace {

using padlock::Lock;
using padlock_test::CentreOf;
using padlock_test::DialOf;
using padlock_test::Window;

// Sets a dial from off to a value with clicks (-1 leaves it untouched; -2 right-clicks it to off).
void SetDial(Window& w, int i, int value) {
  const POINT p = CentreOf(DialOf(w, i).picture);
  if (value == -2) {
    w.RightClick(p.x, p.y);
    return;
  }
  for (int k = -1; k < value; ++k) w.Click(p.x, p.y);
}

// The digit that opens dial i: the stored digit of the slot assigned to it.
int Answer(int i) { return padlock_settings::kSecretDigits[padlock_settings::kDialSlot[i]]; }

void ClickKeyhole(Window& w) {
  const POINT p = CentreOf(w->imageback);
  w.Click(p.x, p.y);
}

bool IsOpen(Window& w) { return w->Back01->Picture() == w->back02->Picture(); }

TEST(Check, WrongCombinationsChangeNothing) {
  struct Case {
    const char* what;
    int d;  // the fourth dial; the first three are right
  };
  const Case cases[] = {
      {"fourth never set", -1}, {"fourth turned off", -2}, {"fourth wrong", (Answer(3) + 1) % 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    for (int i = 0; i < 3; ++i) SetDial(w, i, Answer(i));
    SetDial(w, 3, c.d);
    w.cues().clear();
    ClickKeyhole(w);
    EXPECT_TRUE(w.cues().empty());
    EXPECT_FALSE(IsOpen(w));
    EXPECT_EQ(w->imageback->Top(), 288);
    EXPECT_EQ(w->btn1->Top(), 179);
    EXPECT_EQ(w->btn2->Top(), 160);
  }
}

TEST(Check, DigitsInStorageOrderOpenOnlyWhereTheAssignmentSaysSo) {
  Window w;
  bool storage_order_is_answer = true;
  for (int i = 0; i < 4; ++i) {
    SetDial(w, i, padlock_settings::kSecretDigits[i]);
    storage_order_is_answer =
        storage_order_is_answer && padlock_settings::kSecretDigits[i] == Answer(i);
  }
  ClickKeyhole(w);
  EXPECT_EQ(IsOpen(w), storage_order_is_answer);
}

TEST(Check, TheRightCombinationOpensThePadlockForGood) {
  Window w;
  for (int i = 0; i < 4; ++i) SetDial(w, i, Answer(i));
  w.cues().clear();
  ClickKeyhole(w);
  EXPECT_EQ(w.cues(), std::vector<std::string>{"ok"});
  EXPECT_TRUE(IsOpen(w));
  EXPECT_FALSE(w->back02->Visible());
  EXPECT_EQ(w->imageback->Top(), 314);
  EXPECT_EQ(w->btn1->Top(), 204);
  EXPECT_EQ(w->btn2->Top(), 185);
  EXPECT_EQ(w->imageback->Left(), 224);
  EXPECT_EQ(w->imageback->Width(), 49);
  EXPECT_EQ(w->imageback->Height(), 33);
  EXPECT_EQ(w->btn1->Left(), 156);

  // A second successful click: the sound again, nothing moves further.
  ClickKeyhole(w);  // the hot spot has moved with the lock body
  EXPECT_EQ(w.cues(), (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(w->imageback->Top(), 314);
  EXPECT_EQ(w->btn1->Top(), 204);
  EXPECT_EQ(w->btn2->Top(), 185);

  // A dial changed afterwards: the check fails silently and the padlock stays open.
  const POINT p = CentreOf(w->a);
  w.Click(p.x, p.y);
  w.cues().clear();
  ClickKeyhole(w);
  EXPECT_TRUE(w.cues().empty());
  EXPECT_TRUE(IsOpen(w));
  EXPECT_EQ(w->imageback->Top(), 314);
}

}  // namespace
