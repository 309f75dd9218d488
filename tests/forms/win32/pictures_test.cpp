// Pictures decoded from PNG bytes, at once or on first use.
#include "FormsTest.h"

namespace forms_test {
namespace {

// Pictures decoded at once and pictures decoded on first use give the same result.
PictureRef Decoded(const std::vector<std::uint8_t>& bytes, bool on_demand) {
  return on_demand ? Picture::FromPngOnDemand(bytes) : Picture::FromPng(bytes.data(), bytes.size());
}

TEST(Picture, PngDecodesToExactPremultipliedPixels) {
  for (const bool on_demand : {false, true}) {
    SCOPED_TRACE(on_demand ? "decoded on first use" : "decoded at once");
    const auto bytes = PictureFile("bead-glass.png");
    ASSERT_FALSE(bytes.empty());
    PictureRef p = Decoded(bytes, on_demand);
    ASSERT_EQ(p->Width(), 15);
    ASSERT_EQ(p->Height(), 16);
    // Straight RGBA of the file, premultiplied: channel * alpha / 255, rounded.
    const struct {
      int x, y;
      std::uint32_t bgra;
    } cases[] = {{0, 0, 0x00000000}, {7, 8, 0x6F67696B},  {3, 3, 0xCA9FA1A4},
                 {2, 7, 0x70646668}, {12, 5, 0x84626468}, {7, 1, 0xB56D7074}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
      EXPECT_EQ(p->Pixels()[c.y * 15 + c.x], c.bgra);
    }
    const auto big = PictureFile("closed.png");
    PictureRef closed = Decoded(big, on_demand);
    // The pixels first, the size after: either way round decodes it.
    EXPECT_EQ(closed->Pixels()[0], 0xFF9BA2ACu);
    ASSERT_EQ(closed->Width(), 500);
    ASSERT_EQ(closed->Height(), 400);
    EXPECT_EQ(closed->Pixels()[200 * 500 + 250], 0xFFDEAA36u);
    EXPECT_EQ(closed->Pixels()[399 * 500 + 499], 0xFF33353Au);
  }
}

TEST(Picture, UndecodableBytesGiveAnEmptyPicture) {
  const auto png = PictureFile("bead-red.png");
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
      std::vector<std::uint8_t>(png.begin(), png.begin() + 40),  // cut short
      std::vector<std::uint8_t>(4096, 0xAB)};
  for (const bool on_demand : {false, true}) {
    for (const auto& bytes : inputs) {
      PictureRef p = Decoded(bytes, on_demand);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->Empty());
      EXPECT_EQ(p->Width(), 0);
      EXPECT_EQ(p->Height(), 0);
    }
  }
}

}  // namespace
}  // namespace forms_test
