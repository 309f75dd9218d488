// Every picture of the main window is there when its control first shows it: the closed padlock,
// the beads and the dials' off picture in the first frame, a dial's digit picture at its first
// click, the open padlock once the right combination is tried. The pictures are decoded at their
// first use; what a paint draws is compared with the same PNG bytes of the compiled description
// decoded here at once.
#include <gtest/gtest.h>

#include <cstdio>

#include "DescriptionContainer.h"
#include "GuiTest.h"
#include "Harness.h"
#include "padlock_settings.h"

namespace {

using padlock_test::CentreOf;
using padlock_test::DialOf;
using padlock_test::StoreOf;
using padlock_test::Window;

// The PNG bytes that the compiled description carries for a picture file, found by its name.
const std::vector<std::uint8_t>* FindPicture(const forms::ObjectDesc& desc,
                                             const std::string& file) {
  for (const auto& p : desc.properties)
    if (p.value.kind == forms::Value::Kind::Picture && p.value.text == file) return &p.value.bytes;
  for (const auto& child : desc.children)
    if (const auto* bytes = FindPicture(child, file)) return bytes;
  return nullptr;
}

// The picture of that file decoded here, on this thread, at once.
forms::PictureRef Reference(const std::string& file) {
  static forms::ObjectDesc root;
  if (root.name.empty()) {
    const std::vector<std::uint8_t> block = gui_test::RcData(L"TFORM1");
    forms::DescriptionError error;
    EXPECT_TRUE(forms::ReadCompiledDescription(block.data(), block.size(), root, error))
        << error.message;
  }
  const std::vector<std::uint8_t>* bytes = FindPicture(root, file);
  EXPECT_NE(bytes, nullptr) << file;
  if (bytes == nullptr) return forms::Picture::FromPixels(0, 0, {});
  return forms::Picture::FromPng(bytes->data(), bytes->size());
}

// Compares the opaque pixels of `picture`, placed at (x, y) of the window's client area and
// clipped to `clip`, with what the window painted there. Counts the pixels compared into
// `compared` and returns how many differ.
int Differing(const gui_test::Snapshot& shot, const forms::Picture& picture, int x, int y,
              const RECT& clip, int& compared) {
  compared = 0;
  int differing = 0;
  for (int row = 0; row < picture.Height(); ++row) {
    for (int col = 0; col < picture.Width(); ++col) {
      const POINT at{x + col, y + row};
      if (!PtInRect(&clip, at)) continue;
      const std::uint32_t pixel = picture.Pixels()[row * picture.Width() + col];
      if (pixel >> 24 != 255) continue;  // blended with what lies beneath: not compared
      ++compared;
      if (shot.At(at.x, at.y) != (pixel & 0xFFFFFF)) ++differing;
    }
  }
  return differing;
}

// The picture shown at (x, y) of `window` within `clip` is the one of `file`: every opaque
// pixel, and at least `least` of them.
void ExpectShows(HWND window, const std::string& file, int x, int y, const RECT& clip, int least) {
  SCOPED_TRACE(file);
  const gui_test::Snapshot shot(window);
  const forms::PictureRef want = Reference(file);
  ASSERT_FALSE(want->Empty());
  int compared = 0;
  EXPECT_EQ(Differing(shot, *want, x, y, clip, compared), 0);
  EXPECT_GE(compared, least);
}

// Where the first frame shows the background alone (below the title and the beads, above the
// about label), in the form's client coordinates.
constexpr RECT kBackgroundOnly = {0, 30, 501, 370};

std::string KnobFile(int store_index) {
  char name[16];
  std::snprintf(name, sizeof name, "knob%02d.png", store_index);
  return name;
}

// The store index of the picture a dial shows.
int ShownStoreIndex(Window& w, int dial) {
  for (int k = 0; k <= 10; ++k)
    if (StoreOf(w, k)->Picture() == DialOf(w, dial).picture->Picture()) return k;
  return -1;
}

void ExpectDialShows(Window& w, int dial, int store_index) {
  const forms::Image* picture = DialOf(w, dial).picture;
  const RECT bounds{picture->Left(), picture->Top(), picture->Left() + picture->Width(),
                    picture->Top() + picture->Height()};
  ExpectShows(w->btn1->Handle(), KnobFile(store_index), picture->Left(), picture->Top(), bounds,
              100);
}

TEST(Pictures, TheFirstFrameShowsTheClosedPadlockTheBeadsAndTheDialsOff) {
  Window w;  // shown, painted and active
  ExpectShows(w->Handle(), "closed.png", w->Back01->Left(), w->Back01->Top(), kBackgroundOnly,
              100000);
  for (const forms::PngButton* bead : {w->close, w->mini}) {
    const RECT r = bead->PictureRect();
    const RECT bounds{bead->Left(), bead->Top(), bead->Left() + bead->Width(),
                      bead->Top() + bead->Height()};
    ExpectShows(w->Handle(), bead == w->close ? "bead-red.png" : "bead-amber.png",
                bead->Left() + r.left, bead->Top() + r.top, bounds, 50);
  }
  for (int dial = 0; dial < 4; ++dial) {
    SCOPED_TRACE(dial);
    EXPECT_EQ(ShownStoreIndex(w, dial), 0);
    ExpectDialShows(w, dial, 0);
  }
}

TEST(Pictures, EachDialsFirstClickShowsItsDigitPictureInTheNextPaint) {
  Window w;
  for (int dial = 0; dial < 4; ++dial) {
    SCOPED_TRACE(dial);
    const POINT p = CentreOf(DialOf(w, dial).picture);
    w.Click(p.x, p.y);  // the handler has run and the repaint it asked for is done
    const int shown = ShownStoreIndex(w, dial);
    ASSERT_GT(shown, 0);
    ExpectDialShows(w, dial, shown);
    w.RightClick(p.x, p.y);  // back to off: the picture of the first frame again
    ExpectDialShows(w, dial, 0);
  }
}

TEST(Pictures, TheRightCombinationShowsTheOpenPadlock) {
  Window w;
  for (int dial = 0; dial < 4; ++dial) {
    const int digit = padlock_settings::kSecretDigits[padlock_settings::kDialSlot[dial]];
    const POINT p = CentreOf(DialOf(w, dial).picture);
    for (int k = -1; k < digit; ++k) w.Click(p.x, p.y);
  }
  ExpectShows(w->Handle(), "closed.png", 0, 0, kBackgroundOnly, 100000);
  const POINT keyhole = CentreOf(w->imageback);
  w.Click(keyhole.x, keyhole.y);
  ExpectShows(w->Handle(), "open.png", w->Back01->Left(), w->Back01->Top(), kBackgroundOnly,
              100000);
}

TEST(Pictures, TheAboutPanelTakesTheDialsPlaceOverTheSamePadlock) {
  Window w;
  const POINT about = CentreOf(w->about);
  w.Click(about.x, about.y);
  ASSERT_TRUE(w->btn2->Visible());
  EXPECT_FALSE(w->btn1->Visible());
  ASSERT_NE(w->btn2->Handle(), nullptr);  // its window made at its first showing
  EXPECT_TRUE(IsWindowVisible(w->btn2->Handle()));
  EXPECT_FALSE(IsWindowVisible(w->btn1->Handle()));
  ExpectShows(w->Handle(), "closed.png", 0, 0, kBackgroundOnly, 100000);
}

}  // namespace
