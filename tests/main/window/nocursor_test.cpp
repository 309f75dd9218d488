// A program without the key icon: start-up goes on and the hot spot shows the normal arrow.
#include <gtest/gtest.h>

#include "Harness.h"

namespace {

TEST(MissingKeyIcon, TheHotSpotShowsTheArrow) {
  padlock_test::Window w;
  ASSERT_EQ(FindResourceA(nullptr, "CURSOR", MAKEINTRESOURCEA(14)), nullptr);  // RT_GROUP_ICON
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  EXPECT_EQ(forms::TheScreen().Cursor(1), arrow);
  EXPECT_EQ(w->imageback->Cursor(), 1);
  EXPECT_EQ(w->imageback->Top(), 288);
  EXPECT_FALSE(padlock::Lock.ReferenceTokens[3].empty()) << "start-up went on to the end";

  POINT p = padlock_test::CentreOf(w->imageback);
  ClientToScreen(w->Handle(), &p);
  SetCursorPos(p.x, p.y);
  SendMessageW(w->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w->Handle()),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), arrow);
}

}  // namespace
