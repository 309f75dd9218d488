// The form's window and what it paints: the layered popup, its one drawing buffer, panels over
// their parent's picture, and windowed controls in their stacking place.
#include "FormsTest.h"

namespace forms_test {
namespace {

TEST_F(FormTest, WindowIsABorderlessLayeredPopupWithItsColourKeyAndOpacity) {
  const HWND h = form.Handle();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(GetWindow(h, GW_OWNER), TheApplication().OwnerHandle());
  RECT client, window;
  GetClientRect(h, &client);
  GetWindowRect(h, &window);
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 200);
  EXPECT_EQ(window.left, 10);
  EXPECT_EQ(window.top, 20);
  EXPECT_EQ(form.Width(), 320);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(h, &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(128, 128, 0));
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));
  EXPECT_EQ(form.created, 1);
  EXPECT_TRUE(form.fields_at_create);  // the create event comes after the fields are filled
  EXPECT_FALSE(IsWindowVisible(h));    // shown only through the library
  form.Show();
  EXPECT_EQ(form.shown, 1);
  EXPECT_TRUE(IsWindowVisible(h));
  form.Show();  // already shown: no second show event
  EXPECT_EQ(form.shown, 1);
  EXPECT_TRUE(WaitFor([&] { return form.painted > 0; }));
}

TEST_F(FormTest, OpacityIsAppliedOnlyWhenItChanges) {
  const HWND h = form.Handle();
  auto alpha = [&] {
    BYTE a = 0;
    COLORREF key;
    DWORD flags;
    GetLayeredWindowAttributes(h, &key, &a, &flags);
    return a;
  };
  const struct {
    std::uint8_t set;
    BYTE behind_our_back;  // what the window holds before the call, set directly
    BYTE expected;
  } cases[] = {{100, 255, 100}, {100, 50, 50}, {120, 50, 120}, {0, 7, 0}, {0, 9, 9}, {243, 0, 243}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.set));
    SetLayeredWindowAttributes(h, RGB(128, 128, 0), c.behind_our_back, LWA_COLORKEY | LWA_ALPHA);
    form.SetAlphaBlendValue(c.set);
    EXPECT_EQ(form.AlphaBlendValue(), c.set);
    EXPECT_EQ(alpha(), c.expected);
  }
}

TEST_F(FormTest, DrawsBackgroundPicturesAndLabelsIntoOneBuffer) {
  const Snapshot shot(form.Handle());
  EXPECT_EQ(shot.At(0, 0), 0x9BA2ACu);      // closed.png at its top-left
  EXPECT_EQ(shot.At(310, 100), 0x808000u);  // not covered by any control: the key colour
  // The red bead at left 4, top 3 of its 23 x 23 area: its opaque pixel (7, 8).
  EXPECT_EQ(shot.At(290 + 4 + 7, 3 + 8), 0xBF2E27u);
  // A hidden label draws nothing: the picture beneath shows through exactly where it was.
  form.title->Hide();
  const Snapshot without(form.Handle());
  int differing_inside = 0, differing_outside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (shot.At(x, y) == without.At(x, y)) continue;
      const bool inside = x < 120 && y >= 2 && y < 22;
      ++(inside ? differing_inside : differing_outside);
    }
  }
  EXPECT_GT(differing_inside, 10);  // the caption's text
  EXPECT_EQ(differing_outside, 0);
}

TEST_F(FormTest, PanelsPaintTheirParentsBackgroundBevelAndOpaqueLabels) {
  const Snapshot form_shot(form.Handle());
  const Snapshot panel_shot(form.panel->Handle());
  POINT origin{0, 0};
  MapWindowPoints(form.panel->Handle(), form.Handle(), &origin, 1);
  EXPECT_EQ(origin.x, 142);  // a 2-pixel sunken edge around the client area
  EXPECT_EQ(origin.y, 122);
  const int x = 100, y = 45;  // inside the bevel, under no child
  if (IsAppThemed())
    EXPECT_EQ(panel_shot.At(x, y), form_shot.At(origin.x + x, origin.y + y));
  else
    EXPECT_EQ(panel_shot.At(x, y), Rgb(GetSysColor(COLOR_BTNFACE)));
  EXPECT_NE(panel_shot.At(0, 30), panel_shot.At(x, y)) << "the raised bevel";
  // The opaque label is filled with button face where its text does not reach.
  EXPECT_EQ(panel_shot.At(50 + 31, 10 + 15), Rgb(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(panel_shot.At(50, 10), Rgb(GetSysColor(COLOR_BTNFACE)));
}

TEST_F(FormTest, APanelShowsItsParentsPictureAsItIsNowAfterChangesAndMoves) {
  if (!IsAppThemed()) GTEST_SKIP() << "without visual styles a panel fills itself";
  const int x = 100, y = 45;  // inside the bevel, under no child
  const auto parent_under_panel = [&] {
    POINT origin{0, 0};
    MapWindowPoints(form.panel->Handle(), form.Handle(), &origin, 1);
    return Snapshot(form.Handle()).At(origin.x + x, origin.y + y);
  };
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), parent_under_panel());

  // The parent's picture changes beneath the panel: the panel is repainted with it.
  ShowActive();
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  ASSERT_FALSE(GetUpdateRect(form.panel->Handle(), nullptr, FALSE));
  const PictureRef closed = form.back->Picture();
  form.back->SetPicture(
      Picture::FromPixels(300, 200, std::vector<std::uint32_t>(300 * 200, 0xFF102030u)));
  EXPECT_TRUE(GetUpdateRect(form.panel->Handle(), nullptr, FALSE));
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), 0x102030u);
  form.back->SetPicture(closed);
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), parent_under_panel());

  // The panel moves over another part of it.
  const std::uint32_t before = Snapshot(form.panel->Handle()).At(x, y);
  form.panel->SetLeft(form.panel->Left() - 100);
  form.panel->SetTop(form.panel->Top() - 100);
  ASSERT_NE(parent_under_panel(), before) << "the test needs another colour there";
  EXPECT_EQ(Snapshot(form.panel->Handle()).At(x, y), parent_under_panel());
}

// The colour on the screen at a point of the form's client area.
std::uint32_t OnScreen(HWND hwnd, int x, int y) {
  POINT pt{x, y};
  ClientToScreen(hwnd, &pt);
  const detail::ScreenDc screen;
  return Rgb(GetPixel(screen.Get(), pt.x, pt.y));
}

TEST_F(FormTest, WhatChangesWhileTheFormIsHiddenIsOnTheScreenOnceItIsShownAgain) {
  const int x = 150, y = 20;  // on the picture, away from the other controls
  ShowActive();
  ASSERT_TRUE(
      WaitFor([&] { return OnScreen(form.Handle(), x, y) == Snapshot(form.Handle()).At(x, y); }));
  form.Hide();
  // Nothing is invalidated while hidden; the picture is made anew when the form is shown.
  form.back->SetPicture(
      Picture::FromPixels(300, 200, std::vector<std::uint32_t>(300 * 200, 0xFF203040u)));
  EXPECT_FALSE(GetUpdateRect(form.Handle(), nullptr, FALSE));
  ShowActive();
  EXPECT_TRUE(WaitFor([&] { return OnScreen(form.Handle(), x, y) == 0x203040u; }))
      << std::hex << OnScreen(form.Handle(), x, y);
}

TEST_F(FormTest, AWindowedControlWhollyBeneathAShownSiblingIsHiddenByIt) {
  // Both track bars lie inside the dial panel, made after them.
  EXPECT_TRUE(form.track1->HiddenBySibling());
  EXPECT_TRUE(form.track2->HiddenBySibling());
  EXPECT_FALSE(form.panel->HiddenBySibling());
  form.panel->SetLeft(form.panel->Left() + 20);  // now track1 sticks out on the left
  EXPECT_FALSE(form.track1->HiddenBySibling());
  EXPECT_TRUE(form.track2->HiddenBySibling());
  form.panel->Hide();
  EXPECT_FALSE(form.track2->HiddenBySibling());
  // A sibling made earlier lies beneath, whatever it covers: the about panel, shown, holds the
  // track bars' places but was made after them, the dial panel after it.
  form.about->Show();
  EXPECT_TRUE(form.track2->HiddenBySibling());
  EXPECT_FALSE(form.about->HiddenBySibling());
}

}  // namespace
}  // namespace forms_test
