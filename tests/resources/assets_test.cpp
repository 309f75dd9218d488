// Conformance of the generated pictures, sounds and icons that the executable embeds: formats,
// sizes, transparency, timing, and the size budget. PNGs are decoded with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kDir = PADLOCK_RESOURCE_DIR;

struct Png {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  std::vector<uint8_t> rgba;  // rows of width * 4 bytes

  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  int alpha(int x, int y) const { return at(x, y)[3]; }
};

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->at + n > r->bytes->size()) png_error(png, "truncated");
  std::copy_n(r->bytes->data() + r->at, n, out);
  r->at += n;
}

Png ReadPng(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  Reader reader{&bytes, 0};
  Png out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng cannot decode " << path;
    png_destroy_read_struct(&png, &info, nullptr);
    return Png{};
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  out.bit_depth = png_get_bit_depth(png, info);
  out.colour_type = png_get_color_type(png, info);
  out.interlace = png_get_interlace_type(png, info);
  if (out.bit_depth == 8 && out.colour_type == PNG_COLOR_TYPE_RGBA &&
      out.interlace == PNG_INTERLACE_NONE) {
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    std::vector<png_bytep> rows(out.height);
    for (int y = 0; y < out.height; ++y)
      rows[y] = &out.rgba[static_cast<size_t>(y) * out.width * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string KnobName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "knob%02d.png", n);
  return name;
}

// Every picture, with its size.
struct PictureSpec {
  std::string name;
  int width;
  int height;
};

std::vector<PictureSpec> AllPictures() {
  std::vector<PictureSpec> all = {{"closed.png", 500, 400},
                                  {"open.png", 500, 400},
                                  {"bead-red.png", 15, 16},
                                  {"bead-amber.png", 15, 16},
                                  {"bead-glass.png", 15, 16}};
  for (int n = 0; n <= 10; ++n) all.push_back({KnobName(n), 32, 32});
  return all;
}

TEST(Pictures, AreEightBitRgbaNotInterlacedOfTheirSize) {
  for (const auto& spec : AllPictures()) {
    SCOPED_TRACE(spec.name);
    const Png png = ReadPng(kDir / "pictures" / spec.name);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGBA);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(png.width, spec.width);
    EXPECT_EQ(png.height, spec.height);
  }
}

TEST(Pictures, BackgroundsAreOpaqueAndHoldNoColourKeyPixel) {
  for (const char* name : {"closed.png", "open.png"}) {
    SCOPED_TRACE(name);
    const Png png = ReadPng(kDir / "pictures" / name);
    ASSERT_EQ(png.rgba.size(), 500u * 400u * 4u);
    int translucent = 0, olive = 0;
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        const uint8_t* p = png.at(x, y);
        translucent += p[3] != 255;
        olive += p[0] == 128 && p[1] == 128 && p[2] == 0;
      }
    }
    EXPECT_EQ(translucent, 0);
    EXPECT_EQ(olive, 0);
  }
}

TEST(Pictures, BackgroundsDifferOnlyInThePadlock) {
  const Png closed = ReadPng(kDir / "pictures" / "closed.png");
  const Png open = ReadPng(kDir / "pictures" / "open.png");
  ASSERT_EQ(closed.rgba.size(), 500u * 400u * 4u);
  ASSERT_EQ(open.rgba.size(), closed.rgba.size());
  // The padlock with its shadows, in either state, stays within this box.
  const int x0 = 120, y0 = 50, x1 = 380, y1 = 372;
  int outside = 0, inside = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 500; ++x) {
      const bool same = std::equal(closed.at(x, y), closed.at(x, y) + 4, open.at(x, y));
      const bool in_lock = x >= x0 && x < x1 && y >= y0 && y < y1;
      (in_lock ? inside : outside) += !same;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 5000);  // shackle, body and plate really moved
}

double Luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

TEST(Pictures, SmallPicturesHaveTransparentCorners) {
  for (const auto& spec : AllPictures()) {
    if (spec.width == 500) continue;
    SCOPED_TRACE(spec.name);
    const Png png = ReadPng(kDir / "pictures" / spec.name);
    ASSERT_EQ(png.rgba.size(), static_cast<size_t>(spec.width) * spec.height * 4);
    const int w = png.width - 1, h = png.height - 1;
    EXPECT_EQ(png.alpha(0, 0), 0);
    EXPECT_EQ(png.alpha(w, 0), 0);
    EXPECT_EQ(png.alpha(0, h), 0);
    EXPECT_EQ(png.alpha(w, h), 0);
    // The middle of every bead and knob is solid, except the see-through glass bead.
    if (spec.name != "bead-glass.png") {
      EXPECT_EQ(png.alpha(png.width / 2, png.height / 2), 255);
    }
  }
}

TEST(Pictures, GlassBeadIsPartlyTransparentEverywhere) {
  const Png png = ReadPng(kDir / "pictures" / "bead-glass.png");
  ASSERT_EQ(png.rgba.size(), 15u * 16u * 4u);
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const bool corner = (x == 0 || x == 14) && (y == 0 || y == 15);
      if (corner) continue;
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      EXPECT_GT(png.alpha(x, y), 0);
      EXPECT_LT(png.alpha(x, y), 255);
    }
  }
  // Pale: the solid part of the bead is light.
  EXPECT_GT(Luma(png.at(7, 11)), 200.0);
}

TEST(Pictures, KnobPointerTurnsTwentySevenDegreesPerPicture) {
  const double pi = std::acos(-1.0);
  std::vector<Png> knobs;
  for (int n = 0; n <= 10; ++n) knobs.push_back(ReadPng(kDir / "pictures" / KnobName(n)));
  for (int n = 0; n <= 10; ++n) {
    SCOPED_TRACE(KnobName(n));
    const Png& k = knobs[n];
    ASSERT_EQ(k.rgba.size(), 32u * 32u * 4u);
    const double a = (225.0 + 27.0 * n) * pi / 180.0;
    // Luma range of the pixels whose centres lie within 0.8 px of a point on the face.
    auto near = [&](double angle, double r) {
      const double px = 16.0 + std::sin(angle) * r, py = 16.0 - std::cos(angle) * r;
      double lo = 255.0, hi = 0.0;
      for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
          if (std::hypot(x + 0.5 - px, y + 0.5 - py) > 0.8) continue;
          lo = std::min(lo, Luma(k.at(x, y)));
          hi = std::max(hi, Luma(k.at(x, y)));
        }
      }
      return std::make_pair(lo, hi);
    };
    for (double r : {5.0, 7.5}) {
      EXPECT_LT(near(a, r).first, 90.0) << "pointer at radius " << r;
      EXPECT_GT(near(a + pi, r).first, 185.0) << "face opposite the pointer";
      EXPECT_GT(near(a + pi / 2, r).first, 185.0) << "face beside the pointer";
    }
    // Rim and outside: the same pixels in every picture.
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        if (std::hypot(x + 0.5 - 16.0, y + 0.5 - 16.0) < 11.5) continue;
        ASSERT_TRUE(std::equal(k.at(x, y), k.at(x, y) + 4, knobs[0].at(x, y)))
            << "pixel " << x << "," << y;
      }
    }
  }
}

// RIFF WAVE: PCM 16-bit stereo 44 100 Hz, with the given frame count and click onsets (seconds).
struct WaveSpec {
  std::string name;
  uint32_t frames;
  std::vector<double> onsets;
  double silent_after;
};

TEST(Sounds, HaveTheirFormatLengthAndClicks) {
  const std::vector<WaveSpec> specs = {{"click.wav", 8820, {0.14}, 0.195},
                                       {"ok.wav", 8819, {0.04, 0.11, 0.17}, 0.2}};
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec.name);
    const std::vector<uint8_t> b = ReadFile(kDir / "sounds" / spec.name);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    ASSERT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1);  // PCM
    EXPECT_EQ(U16(b, 22), 2);
    EXPECT_EQ(U32(b, 24), 44100u);
    EXPECT_EQ(U32(b, 28), 44100u * 4);
    EXPECT_EQ(U16(b, 32), 4);
    EXPECT_EQ(U16(b, 34), 16);
    ASSERT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    ASSERT_EQ(U32(b, 40), spec.frames * 4);
    ASSERT_EQ(b.size(), 44 + spec.frames * 4);

    // Peak per frame; onsets are where it first rises above 10 % after 20 ms of quiet.
    std::vector<int> peak(spec.frames);
    int loudest = 0;
    for (uint32_t i = 0; i < spec.frames; ++i) {
      const int l = std::abs(static_cast<int16_t>(U16(b, 44 + i * 4)));
      const int r = std::abs(static_cast<int16_t>(U16(b, 46 + i * 4)));
      peak[i] = std::max(l, r);
      loudest = std::max(loudest, peak[i]);
    }
    EXPECT_LT(loudest, 32767) << "clipped";
    EXPECT_GT(loudest, 32767 / 4) << "too quiet to hear";
    std::vector<double> onsets;
    uint32_t last_loud = 0;
    bool any = false;
    for (uint32_t i = 0; i < spec.frames; ++i) {
      if (peak[i] < 3277) continue;
      if (!any || i - last_loud > 882) onsets.push_back(i / 44100.0);
      any = true;
      last_loud = i;
    }
    ASSERT_EQ(onsets.size(), spec.onsets.size());
    for (size_t k = 0; k < onsets.size(); ++k) EXPECT_NEAR(onsets[k], spec.onsets[k], 0.005);
    // Nothing audible (above 1 %) before the first click or after the tail.
    for (uint32_t i = 0; i < spec.frames; ++i) {
      const double t = i / 44100.0;
      if (t < spec.onsets.front() - 0.002 || t > spec.silent_after) {
        ASSERT_LT(peak[i], 328) << "sound at " << t << " s";
      }
    }
  }
}

TEST(Icons, HoldOneThirtyTwoBitImageOfTheirSize) {
  const std::vector<std::pair<std::string, int>> specs = {{"cursor.ico", 100},
                                                          {"mainicon.ico", 48}};
  for (const auto& [name, size] : specs) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> b = ReadFile(kDir / "icons" / name);
    ASSERT_GE(b.size(), 22u + 40u);
    EXPECT_EQ(U16(b, 0), 0);
    EXPECT_EQ(U16(b, 2), 1);  // icon
    ASSERT_EQ(U16(b, 4), 1);  // one image
    EXPECT_EQ(b[6], size);
    EXPECT_EQ(b[7], size);
    EXPECT_EQ(U16(b, 12), 32);
    const uint32_t bytes = U32(b, 14), offset = U32(b, 18);
    ASSERT_EQ(offset + bytes, b.size());
    // The image itself: a 32-bit DIB (colour and mask, hence twice the height).
    EXPECT_EQ(U32(b, offset), 40u);
    EXPECT_EQ(U32(b, offset + 4), static_cast<uint32_t>(size));
    EXPECT_EQ(U32(b, offset + 8), static_cast<uint32_t>(2 * size));
    EXPECT_EQ(U16(b, offset + 14), 32);
    const size_t mask_row = ((size + 31) / 32) * 4;
    ASSERT_EQ(bytes, 40u + size * size * 4 + size * mask_row);
    // A real alpha channel: transparent ground in the bottom-left corner, solid middle.
    const size_t pixels = offset + 40;
    EXPECT_EQ(b[pixels + 3], 0);
    const size_t middle = pixels + (static_cast<size_t>(size / 2) * size + size / 2) * 4;
    EXPECT_EQ(b[middle + 3], 255);
  }
}

TEST(Budget, EmbeddedArtAndSoundFitIn600KiB) {
  uintmax_t total = 0;
  int files = 0;
  for (const char* sub : {"pictures", "sounds", "icons"}) {
    for (const auto& entry : fs::directory_iterator(kDir / sub)) {
      total += entry.file_size();
      ++files;
    }
  }
  EXPECT_EQ(files, 16 + 2 + 2);
  EXPECT_LE(total, 600u * 1024u);
}

}  // namespace
