// The mouse reaching controls as the window system delivers it, picture buttons, the cursor, the
// move command and the close request.
#include "FormsTest.h"

namespace forms_test {
namespace {

TEST_F(FormTest, MouseGoesToTheTopmostVisibleControl) {
  const struct {
    int x, y;
    const char* expected;
  } cases[] = {
      {20, 40, "back"},    // the hidden picture above it is skipped
      {105, 105, "spot"},  // no picture, but it still takes the mouse
      {60, 10, "title"},    {300, 10, "bead"},
      {155, 135, "dial"},  // the panel's window lies above the drawn background and the track bar
      {200, 140, "dlabel"}, {250, 170, "panel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Control* at = form.ControlAt(c.x, c.y);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->Name(), c.expected);
    form.log.clear();
    Click(form, c.x, c.y);
    EXPECT_EQ(form.Clicks(), std::vector<std::string>{std::string("click ") + c.expected});
  }
  EXPECT_EQ(form.ControlAt(310, 100), nullptr);  // the form itself
  // Hidden, the panel lets the mouse through to the track bar beneath it.
  form.panel->Hide();
  EXPECT_EQ(form.ControlAt(155, 135), form.track1);
  form.hidden->Show();
  EXPECT_EQ(form.ControlAt(20, 40), form.hidden);
}

TEST_F(FormTest, AClickIsAPressAndAReleaseOnTheSameControl) {
  Mouse(form, WM_LBUTTONDOWN, 105, 105, MK_LBUTTON);
  EXPECT_EQ(GetCapture(), form.Handle());
  Mouse(form, WM_LBUTTONUP, 20, 20);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_TRUE(form.Clicks().empty());
  Mouse(form, WM_LBUTTONDOWN, 20, 20, MK_LBUTTON);
  Mouse(form, WM_LBUTTONUP, 105, 105);
  EXPECT_TRUE(form.Clicks().empty());
  Click(form, 105, 105);
  EXPECT_EQ(form.Clicks(), std::vector<std::string>{"click spot"});
}

TEST_F(FormTest, RightClickAndMouseMoveReachTheControlInItsCoordinates) {
  Mouse(form, WM_RBUTTONDOWN, 110, 107, MK_RBUTTON);
  Mouse(form, WM_RBUTTONUP, 110, 107);
  Mouse(form, WM_RBUTTONDOWN, 30, 40, MK_RBUTTON);
  Mouse(form, WM_RBUTTONUP, 30, 40);
  Mouse(form, WM_MOUSEMOVE, 30, 41, MK_SHIFT | MK_LBUTTON);
  Mouse(form, WM_MOUSEMOVE, 105, 105);  // spot has no mouse-move handler
  EXPECT_EQ(form.log,
            (std::vector<std::string>{"popup spot 10,7", "popup back 30,40", "move back 30,41 9"}));
  EXPECT_TRUE(form.Clicks().empty());
}

TEST_F(FormTest, PictureButtonShowsNormalOverAndPressedPictures) {
  using State = PngButton::State;
  PngButton& bead = *form.bead;
  const RECT normal{4, 3, 19, 19}, pressed{6, 5, 21, 21};
  EXPECT_EQ(bead.CurrentState(), State::Normal);
  Mouse(form, WM_MOUSEMOVE, 300, 10);
  EXPECT_EQ(bead.CurrentState(), State::Over);
  RECT r = bead.PictureRect();
  EXPECT_TRUE(EqualRect(&r, &normal));
  const std::uint32_t glass = Snapshot(form.Handle()).At(290 + 4 + 7, 3 + 8);
  EXPECT_NE(glass, 0xBF2E27u);
  Mouse(form, WM_LBUTTONDOWN, 300, 10, MK_LBUTTON);
  EXPECT_EQ(bead.CurrentState(), State::Pressed);
  r = bead.PictureRect();
  EXPECT_TRUE(EqualRect(&r, &pressed));
  // The pressed picture, 2 pixels right and down.
  EXPECT_EQ(Snapshot(form.Handle()).At(290 + 6 + 7, 5 + 8), 0xBF2E27u);
  Mouse(form, WM_MOUSEMOVE, 20, 20, MK_LBUTTON);  // held, pointer away
  EXPECT_EQ(bead.CurrentState(), State::Normal);
  Mouse(form, WM_MOUSEMOVE, 301, 11, MK_LBUTTON);  // back over it
  EXPECT_EQ(bead.CurrentState(), State::Pressed);
  Mouse(form, WM_LBUTTONUP, 301, 11);
  EXPECT_EQ(bead.CurrentState(), State::Over);
  EXPECT_EQ(form.Clicks(), std::vector<std::string>{"click bead"});
  SendMessageW(form.Handle(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(bead.CurrentState(), State::Normal);
  EXPECT_EQ(Snapshot(form.Handle()).At(290 + 4 + 7, 3 + 8), 0xBF2E27u);
}

TEST_F(FormTest, LeavingTheWindowIsWatchedOnlyWhileAPictureButtonHasThePointer) {
  ShowActive();
  const auto watched = [&] {
    TRACKMOUSEEVENT query{sizeof(query), TME_QUERY, nullptr, 0};
    return TrackMouseEvent(&query) && (query.dwFlags & TME_LEAVE) &&
           query.hwndTrack == form.Handle();
  };
  // The system watches only while the pointer really is over the window.
  POINT was;
  GetCursorPos(&was);
  const auto move_to = [&](int x, int y) {
    POINT screen{x, y};
    ClientToScreen(form.Handle(), &screen);
    SetCursorPos(screen.x, screen.y);
    Mouse(form, WM_MOUSEMOVE, x, y);
  };
  move_to(20, 20);  // the background
  EXPECT_FALSE(watched());
  move_to(300, 10);  // the bead
  EXPECT_TRUE(watched());
  move_to(20, 20);
  EXPECT_FALSE(watched());
  EXPECT_EQ(form.bead->CurrentState(), PngButton::State::Normal);
  SetCursorPos(was.x, was.y);
}

TEST_F(FormTest, CursorIsTheTopmostControlsFromTheScreenTable) {
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR cross = LoadCursorW(nullptr, IDC_CROSS);
  TheScreen().SetCursor(1, cross);
  auto cursor_at = [&](int x, int y) {
    POINT pt{x, y};
    ClientToScreen(form.Handle(), &pt);
    SetCursorPos(pt.x, pt.y);
    POINT local{x, y};
    HWND h = MouseWindow(form.Handle(), local);
    ::SetCursor(nullptr);
    SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  form.Show();
  const struct {
    int x, y, cursor_number;
    HCURSOR expected;
  } cases[] = {
      {20, 40, 0, LoadCursorW(nullptr, IDC_SIZEALL)},
      {105, 105, 0, LoadCursorW(nullptr, IDC_HAND)},
      {60, 10, 0, LoadCursorW(nullptr, IDC_IBEAM)},
      {155, 135, 0, LoadCursorW(nullptr, IDC_HAND)},
      {250, 170, 0, arrow},
      {310, 100, 0, arrow},
      {105, 105, 1, cross},
      {105, 105, 77, arrow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " #" +
                 std::to_string(c.cursor_number));
    if (c.cursor_number != 0) form.spot->SetCursor(c.cursor_number);
    EXPECT_EQ(cursor_at(c.x, c.y), c.expected);
  }
  EXPECT_EQ(TheScreen().Cursor(77), arrow);
  EXPECT_EQ(TheScreen().Cursor(kCursorDefault), arrow);
  TheScreen().SetCursor(1, nullptr);
  EXPECT_EQ(TheScreen().Cursor(1), arrow);
}

TEST_F(FormTest, MoveCommandWithoutAButtonHeldMovesNothingAndReturns) {
  form.Show();
  form.SetLeft(-50);
  EXPECT_EQ(form.Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0), 0);
  EXPECT_EQ(form.Left(), -50);
  EXPECT_EQ(form.Top(), 20);
}

TEST_F(FormTest, CloseRequestRaisesTheCloseEventWhichMayRefuseIt) {
  form.Show();
  form.close_action = CloseAction::None;
  SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(form.closes, 1);
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(TheApplication().Terminated());
}

}  // namespace
}  // namespace forms_test
