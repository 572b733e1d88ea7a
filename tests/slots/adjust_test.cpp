// Colour adjustment and grid of slot pictures: the numeric cases, the fast path against the
// plain double-precision formulas, pictures left alone, a forged header, the grid bands and a
// YUV picture re-rendered first.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "capsupport.h"
#include "draw_fixtures.h"
#include "adjust_reference.h"
#include "slots/adjust.h"
#include "slots/slots.h"
#ifndef _WIN32
#include "capwin_test_gdi.h"
#endif

using draw_test::Bytes;

namespace {

using adjust_reference::RefAdjust;
using adjust_reference::RefGain;

Bytes RandomPixels(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes p(3 * count);
  for (uint8_t &b : p) b = static_cast<uint8_t>(rng());
  return p;
}

// Pixels in which every pair (channel sum, channel value) that a pixel can have occurs in each
// of the three channels.
Bytes EveryPair() {
  Bytes p;
  for (int v = 0; v < 256; ++v)
    for (int rest = 0; rest <= 510; ++rest) {
      uint8_t a = static_cast<uint8_t>(v), b = static_cast<uint8_t>(rest < 256 ? rest : 255),
              c = static_cast<uint8_t>(rest < 256 ? 0 : rest - 255);
      uint8_t px[3][3] = {{a, b, c}, {c, a, b}, {b, c, a}};
      for (auto &q : px) p.insert(p.end(), q, q + 3);
    }
  return p;
}

Bytes Dib24(int width, int height, const Bytes &pixels) {
  Bytes dib(40, 0);
  BITMAPINFOHEADER h{40, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(dib.data(), &h, 40);
  dib.insert(dib.end(), pixels.begin(), pixels.end());
  return dib;
}

// A 24-bit packed DIB with padded rows of random pixels.
Bytes RandomDib(int width, int height, uint32_t seed) {
  size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  Bytes pixels = RandomPixels(stride * height / 3 + 1, seed);
  pixels.resize(stride * height);
  return Dib24(width, height, pixels);
}

class Adjust : public ::testing::Test {
 protected:
  void SetUp() override {
    Dll_Start_Rtn();
    ASSERT_EQ(BitDispInit(nullptr), 1);
  }
  void TearDown() override { Dll_End_Rtn(); }
  static void Put(int slot, const Bytes &dib) {
    DisplaySlot &s = bit_disp_state.slots[slot];
    ASSERT_LE(dib.size(), kSlotImageSize);
    std::memcpy(s.image, dib.data(), dib.size());
    s.image_size = static_cast<uint32_t>(dib.size());
  }
  static Bytes Held(int slot) {
    const DisplaySlot &s = bit_disp_state.slots[slot];
    return Bytes(s.image, s.image + s.image_size);
  }
};

// ---- The numeric cases ----

struct NumericCase {
  const char *what;
  uint8_t in[3];  // blue, green, red
  int level, red, green, blue;
  uint8_t out[3];
};

const NumericCase kNumericCases[] = {
    {"level 10, gains 10 change nothing", {1, 128, 254}, 10, 10, 10, 10, {1, 128, 254}},
    {"level 0 gives the grey of the mean", {10, 20, 60}, 0, 10, 10, 10, {30, 30, 30}},
    {"level 20 doubles 127", {127, 127, 127}, 20, 10, 10, 10, {254, 254, 254}},
    {"level 20 caps 128", {128, 128, 128}, 20, 10, 10, 10, {255, 255, 255}},
    {"level 15: 169 becomes 253", {169, 169, 169}, 15, 10, 10, 10, {253, 253, 253}},
    {"level 15: 170 becomes 255", {170, 170, 170}, 15, 10, 10, 10, {255, 255, 255}},
    {"gain 5 halves with truncation", {201, 201, 201}, 10, 5, 5, 5, {100, 100, 100}},
    {"gain 20 doubles and caps", {100, 200, 127}, 10, 20, 20, 20, {200, 255, 254}},
    {"gains per channel", {100, 100, 100}, 10, 20, 0, 5, {50, 0, 200}},
    {"level 25 acts as 20", {127, 128, 0}, 25, 10, 10, 10, {254, 255, 0}},
    {"level -1 acts as 20", {127, 128, 0}, -1, 10, 10, 10, {254, 255, 0}},
    {"gain 25 acts as 20", {100, 100, 100}, 10, 25, 25, 25, {200, 200, 200}},
    {"gain -1 acts as 20", {100, 100, 100}, 10, -1, -1, -1, {200, 200, 200}},
};

TEST_F(Adjust, NumericCases) {
  for (const NumericCase &c : kNumericCases) {
    SCOPED_TRACE(c.what);
    Bytes px;
    for (int i = 0; i < 40; ++i) px.insert(px.end(), c.in, c.in + 3);  // 40 pixels: vectors and the rest
    Put(0, Dib24(40, 1, px));
    ASSERT_EQ(BitMapChange(0, c.level, c.red, c.green, c.blue), 1);
    Bytes after = Held(0);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(after[40 + 3 * i], c.out[0]) << "pixel " << i;
      ASSERT_EQ(after[41 + 3 * i], c.out[1]) << "pixel " << i;
      ASSERT_EQ(after[42 + 3 * i], c.out[2]) << "pixel " << i;
    }
  }
}

// Rows whose width x 3 is not a multiple of 4 carry padding: each row is adjusted at its
// padded length, so a red gain of 0 removes red, and only red, on every row; the padding bytes
// stay as they were.
TEST_F(Adjust, PaddedRowsKeepTheirChannels) {
  for (int width : {101, 102, 103}) {
    SCOPED_TRACE(width);
    const int height = 7;
    Bytes dib = RandomDib(width, height, static_cast<uint32_t>(width));
    Put(2, dib);
    ASSERT_EQ(BitMapChange(2, 10, 0, 10, 10), 1);
    Bytes expected = dib;
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) expected[40 + y * stride + 3 * x + 2] = 0;
    EXPECT_EQ(Held(2), expected);
    // Brightening goes through the same walk: every pixel byte by the formula, padding kept.
    Put(3, dib);
    ASSERT_EQ(BitMapChange(3, 15, 10, 10, 10), 1);
    expected = dib;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t *p = expected.data() + 40 + y * stride + 3 * x;
        RefAdjust(p, 1, 15, 10, 10, 10);
      }
    EXPECT_EQ(Held(3), expected);
  }
}

TEST_F(Adjust, TwoCallsAddUp) {
  Put(0, Dib24(1, 1, Bytes{100, 50, 0}));
  ASSERT_EQ(BitMapChange(0, 15, 10, 10, 10), 1);
  ASSERT_EQ(BitMapChange(0, 15, 10, 10, 10), 1);
  EXPECT_EQ(Held(0), Dib24(1, 1, Bytes{225, 112, 0}));  // 100 -> 150 -> 225, 50 -> 75 -> 112
}

TEST(SlotGain, MatchesTheFormulaForEveryValueAndGain) {
  for (int gain = 0; gain <= 20; ++gain)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(SlotGain(v, gain), RefGain(v, gain)) << v << " gain " << gain;
}

// ---- The fast path against the formulas ----

TEST(AdjustPixels, BitExactOverEveryLevelAndGain) {
  // 1,000 pixels: groups of sixteen and a remainder.
  const Bytes source = RandomPixels(1000, 7);
  for (int level = 0; level <= 20; ++level)
    for (int g = 0; g <= 20; ++g) {
      int red = g, green = (g + 7) % 21, blue = (g + 14) % 21;
      Bytes fast = source, ref = source;
      AdjustPixels(fast.data(), 1000, level, red, green, blue);
      RefAdjust(ref.data(), 1000, level, red, green, blue);
      ASSERT_EQ(fast, ref) << "level " << level << " gains " << red << "," << green << "," << blue;
    }
}

TEST(AdjustPixels, BitExactForEveryChannelSumAndValue) {
  const Bytes source = EveryPair();
  const size_t count = source.size() / 3;
  for (int level = 0; level <= 20; ++level) {
    Bytes fast = source, ref = source;
    AdjustPixels(fast.data(), static_cast<uint32_t>(count), level, 10, 10, 10);
    RefAdjust(ref.data(), count, level, 10, 10, 10);
    ASSERT_EQ(fast, ref) << "level " << level;
  }
}

// ---- Pictures left as they are, refusals ----

TEST_F(Adjust, PicturesLeftAlone) {
  struct Case {
    const char *what;
    WORD bits;
  } cases[] = {{"8 bits", 8}, {"4 bits", 4}, {"16 bits", 16}, {"32 bits", 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes dib = Dib24(16, 4, RandomPixels(16 * 4 * 2, 3));
    reinterpret_cast<BITMAPINFOHEADER *>(dib.data())->biBitCount = c.bits;
    Put(2, dib);
    EXPECT_EQ(BitMapChange(2, 0, 3, 3, 3), 1);
    EXPECT_EQ(BitMapMeshSet(2), 1);
    EXPECT_EQ(Held(2), dib);
  }
}

TEST_F(Adjust, RefusedSlotsAndStates) {
  Put(0, Dib24(1, 1, Bytes{1, 2, 3}));
  for (int slot : {7, -1, 100}) {
    EXPECT_EQ(BitMapChange(slot, 0, 10, 10, 10), 0) << slot;
    EXPECT_EQ(BitMapMeshSet(slot), 0) << slot;
  }
  EXPECT_EQ(BitMapChange(6, 10, 10, 10, 10), 1);  // an empty slot is accepted and left empty
  EXPECT_EQ(bit_disp_state.slots[6].image_size, 0u);
  ASSERT_EQ(BitDispEnd(), 1);
  EXPECT_EQ(BitMapChange(0, 0, 10, 10, 10), 0);
  EXPECT_EQ(BitMapMeshSet(0), 0);
}

TEST(AdjustNotSetUp, BeforeBitDispInitBothReturnZero) {
  EXPECT_EQ(BitMapChange(0, 0, 10, 10, 10), 0);
  EXPECT_EQ(BitMapMeshSet(0), 0);
}

// A header that claims 10,000 x 10,000 pixels over 100 pixels of data: only the bytes held are
// walked, and the buffer behind them keeps its contents.
TEST_F(Adjust, ForgedHeaderWalksOnlyThePixelsHeld) {
  Bytes pixels(300, 200);
  Bytes dib = Dib24(10000, 10000, pixels);
  Put(1, dib);
  uint8_t *behind = bit_disp_state.slots[1].image + dib.size();
  std::memset(behind, 0x5A, 4096);
  ASSERT_EQ(BitMapChange(1, 20, 10, 10, 10), 1);
  EXPECT_EQ(Held(1), Dib24(10000, 10000, Bytes(300, 255)));
  ASSERT_EQ(BitMapMeshSet(1), 1);
  Bytes after = Held(1);
  EXPECT_EQ(after[40 + 3 * 99], 0) << "row 0 is a black band";
  EXPECT_EQ(after[40 + 3 * 40 + 2], 255) << "column 40 is a red band";
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(behind[i], 0x5A) << "byte " << i << " past the picture";
}

// ---- The grid ----

// What the grid makes of pixel (x, y), y counted from the first stored row.
void ExpectGrid(const Bytes &before, const Bytes &after, int w, int h) {
  static const int colours[8][3] = {{0, 0, 0},     {0, 0, 255},   {0, 255, 0}, {255, 0, 0},
                                    {0, 255, 255}, {255, 255, 0}, {255, 0, -1}, {255, 255, 255}};
  size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  ASSERT_EQ(before.size(), after.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t at = 40 + y * stride + 3 * x;
      // Row bands first, column bands over them.
      int want[3] = {before[at], before[at + 1], before[at + 2]};
      for (int index : {y % 20 < 5 ? (y / 20) % 8 : -1, x % 40 < 5 ? (x / 40) % 8 : -1})
        for (int c = 0; c < 3 && index >= 0; ++c)
          if (colours[index][c] >= 0) want[c] = colours[index][c];
      for (int c = 0; c < 3; ++c) ASSERT_EQ(after[at + c], want[c]) << "pixel " << x << "," << y << " byte " << c;
    }
  // Row padding is never painted.
  for (int y = 0; y < h; ++y)
    for (size_t k = 40 + y * stride + 3 * w; k < 40 + (y + 1) * stride; ++k) ASSERT_EQ(after[k], before[k]);
}

TEST_F(Adjust, GridBandsAndColours) {
  struct Size {
    int w, h;
  } sizes[] = {{160, 120}, {640, 480}, {163, 123}, {42, 22}, {3, 1}};
  for (Size s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    Bytes before = RandomDib(s.w, s.h, 11);
    Put(3, before);
    ASSERT_EQ(BitMapMeshSet(3), 1);
    ExpectGrid(before, Held(3), s.w, s.h);
  }
}

TEST_F(Adjust, GridOnSmallPictureNamesItsBands) {
  // 160 x 120: rows 0-4, 20-24, ..., 100-104 in colours 0 to 5; columns 0-4, 40-44, 80-84 and
  // 120-124 in colours 0 to 3.
  Put(0, Dib24(160, 120, Bytes(160 * 120 * 3, 77)));
  ASSERT_EQ(BitMapMeshSet(0), 1);
  const uint8_t *dib = bit_disp_state.slots[0].image;
  auto at = [&](int x, int y) { return dib + 40 + y * 480 + 3 * x; };
  EXPECT_EQ(at(10, 102)[0], 255);  // colour 5, cyan: blue and green
  EXPECT_EQ(at(10, 102)[1], 255);
  EXPECT_EQ(at(10, 102)[2], 0);
  EXPECT_EQ(at(10, 105)[0], 77);  // between bands
  EXPECT_EQ(at(124, 66)[0], 255);  // column band 3, blue
  EXPECT_EQ(at(124, 66)[2], 0);
  EXPECT_EQ(at(125, 66)[0], 77);
}

TEST_F(Adjust, GridTwiceIsGridOnce) {
  Bytes before = RandomDib(640, 480, 5);
  Put(0, before);
  Put(1, before);
  ASSERT_EQ(BitMapMeshSet(0), 1);
  ASSERT_EQ(BitMapMeshSet(1), 1);
  ASSERT_EQ(BitMapMeshSet(1), 1);
  EXPECT_EQ(Held(0), Held(1));
}

// A picture whose rows run past the bytes held: the bands are painted as far as the bytes go.
TEST_F(Adjust, GridClippedToTheBytesHeld) {
  Bytes full = RandomDib(160, 120, 9);
  Bytes cut(full.begin(), full.begin() + 40 + 480 * 30 + 100);  // 30 rows and a part of one
  Put(4, cut);
  uint8_t *behind = bit_disp_state.slots[4].image + cut.size();
  std::memset(behind, 0x5A, 1024);
  ASSERT_EQ(BitMapMeshSet(4), 1);
  Bytes after = Held(4);
  ASSERT_EQ(after.size(), cut.size());
  const uint8_t *red_band = after.data() + 40 + 480 * 20 + 3 * 10;  // row 20, column 10: colour 1
  EXPECT_EQ(red_band[0], 0);
  EXPECT_EQ(red_band[2], 255);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(behind[i], 0x5A) << "byte " << i << " past the picture";
}

// YUV pictures are re-rendered first (through the platform's decompressor: capwin's, or the
// registered video driver under Wine).
TEST_F(Adjust, I420IsRenderedToRgbFirst) {
  Put(5, draw_test::PatternI420(64, 48));
  ASSERT_EQ(BitMapChange(5, 10, 10, 10, 10), 1);
  const DisplaySlot &s = bit_disp_state.slots[5];
  BITMAPINFOHEADER h;
  std::memcpy(&h, s.image, 40);
  EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biWidth, 64);
  EXPECT_EQ(h.biHeight, 48);
  EXPECT_EQ(s.image_size, h.biSizeImage + 40);
  EXPECT_EQ(s.image_size, 64u * 48 * 3 + 40);
  // Now an RGB picture: the grid goes over it like over any other.
  Bytes before = Held(5);
  ASSERT_EQ(BitMapMeshSet(5), 1);
  ExpectGrid(before, Held(5), 64, 48);
}

// Two threads adjust YUV pictures of two slots at once: each slot ends up with its own picture
// re-rendered, never the other's (both renders pass through the one render_work buffer).
TEST_F(Adjust, TwoSlotsRenderedAtOnceKeepTheirOwnPictures) {
  const Bytes yuv[2] = {draw_test::PatternI420(640, 480), draw_test::PatternI420(32, 24)};
  Bytes rgb[2];
  for (int k = 0; k < 2; ++k) {
    Put(k, yuv[k]);
    ASSERT_EQ(BitMapChange(k, 10, 10, 10, 10), 1);
    rgb[k] = Held(k);
  }
  auto adjust = [&](int k) {
    for (int i = 0; i < 100; ++i) {
      Put(k, yuv[k]);  // this thread alone touches slot k
      ASSERT_EQ(i % 2 ? BitMapChange(k, 10, 10, 10, 10) : BitMapMeshSet(k), 1);
      Bytes expected = rgb[k];
      if (i % 2 == 0) {
        Put(k + 2, rgb[k]);
        ASSERT_EQ(BitMapMeshSet(k + 2), 1);
        expected = Held(k + 2);
      }
      ASSERT_EQ(Held(k), expected) << "slot " << k << ", round " << i;
    }
  };
  std::thread a(adjust, 0), b(adjust, 1);
  a.join();
  b.join();
}

#ifndef _WIN32
TEST_F(Adjust, PalettisedRenderLeavesTheYuvPicture) {
  capwin_test_set_screen_depth(8);
  Bytes yuv = draw_test::PatternI420(64, 48);
  Put(5, yuv);
  EXPECT_EQ(BitMapChange(5, 0, 10, 10, 10), 1);
  EXPECT_EQ(BitMapMeshSet(5), 1);
  capwin_test_set_screen_depth(32);
  EXPECT_EQ(Held(5), yuv);
}
#endif

}  // namespace
