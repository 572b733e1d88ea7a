// DibWindDraw, DibRender and DibRenderText: sizes and results of the bit-depth table, YUV
// re-rendering, the corners of the text, rendering in place, stretching over a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "capsupport.h"
#include "draw_fixtures.h"
#include "frame/dib_draw.h"
#ifndef _WIN32
#include "capwin_test_gdi.h"
#endif

using draw_test::Bytes;

namespace {

class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library start comes first, then the display slots, without which DibRender gives 0.
    Dll_Start_Rtn();
    BitDispInit(nullptr);
  }
  void TearDown() override {
    Dll_End_Rtn();
#ifndef _WIN32
    // The screen depth outlives a test, so one that lowers it would change the results of those
    // after it.
    capwin_test_set_screen_depth(32);
#endif
  }
  // Room for the largest output here, 40 + 921600 bytes.
  static constexpr uint32_t kOut = 1500054;
};

BITMAPINFOHEADER HeaderOf(const Bytes &b) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, b.data(), sizeof h);
  return h;
}

TEST_F(Draw, RenderOf640x480On32BitsGives24BitsAnd921600) {
  Bytes src = draw_test::PatternDib(640, 480, 1);
  // The 0xCD filling proves that header fields expected to be 0 are really written.
  Bytes out(kOut, 0xCD);
  // The result counts pixel bytes without the 40-byte header: 640 * 3 = 1920 per row, times 480
  // rows.
  EXPECT_EQ(DibRender(nullptr, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut), 921600);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 640);
  EXPECT_EQ(h.biHeight, 480);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(h.biSizeImage, 921600u);
  EXPECT_EQ(h.biClrUsed, 0u);
  EXPECT_EQ(0, std::memcmp(out.data() + 40, src.data() + 40, 921600));
}

#ifndef _WIN32
// Screens of 24 and 16 bits both give 24-bit output. An 8-bit screen gives one byte per pixel and
// a table of 256 four-byte entries; the result then counts the table too, 307200 + 1024 = 308224,
// while biSizeImage leaves it out.
TEST_F(Draw, BitDepthTableOnScreensOf24_16And8Bits) {
  struct Case {
    int screen_bpp;
    WORD bit_count;
    uint32_t table_bytes;
    int32_t result;
  };
  Bytes src = draw_test::PatternDib(640, 480, 2);
  for (Case k : {Case{24, 24, 0, 921600}, Case{16, 24, 0, 921600}, Case{8, 8, 1024, 307200 + 1024}}) {
    SCOPED_TRACE(k.screen_bpp);
    capwin_test_set_screen_depth(k.screen_bpp);
    Bytes out(kOut, 0);
    EXPECT_EQ(DibRender(nullptr, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut), k.result);
    BITMAPINFOHEADER h = HeaderOf(out);
    EXPECT_EQ(h.biBitCount, k.bit_count);
    EXPECT_EQ(h.biSizeImage + k.table_bytes, static_cast<uint32_t>(k.result));
    // The pattern's pure colours come through every depth: directly, or through the table.
    const uint8_t *pixels = out.data() + 40 + k.table_bytes;
    for (int y : {1, 250, 478})
      for (int x : {1, 333, 638}) {
        COLORREF want = draw_test::PatternAt(x, y, 2), got;
        // Rows are stored bottom-up, so y = 1 from the top is stored row 478.
        size_t row = static_cast<size_t>(479 - y);
        if (k.bit_count == 24) {
          const uint8_t *p = pixels + row * 1920 + 3 * x;
          got = RGB(p[2], p[1], p[0]);
        } else {
          // The pixel is an index into the table right behind the header, whose entries hold blue,
          // green and red in that order.
          const uint8_t *q = out.data() + 40 + 4 * pixels[row * 640 + x];
          got = RGB(q[2], q[1], q[0]);
        }
        EXPECT_EQ(got, want) << x << "," << y;
      }
  }
}
#endif

// Checks the size, 320 * 240 * 3 = 230400 bytes, and the header, but not the converted colours.
TEST_F(Draw, I420SourceBecomesRgbOfTheSameSize) {
  Bytes src = draw_test::PatternI420(320, 240);
  Bytes out(kOut, 0);
  EXPECT_EQ(DibRender(nullptr, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut), 320 * 240 * 3);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
  EXPECT_EQ(h.biWidth, 320);
  EXPECT_EQ(h.biHeight, 240);
  EXPECT_EQ(h.biBitCount, 24);
}

// A source no decompressor can draw (a format nobody registered) is nothing rendered: both
// renders give 0 and leave the output as it was, never a black picture.
TEST_F(Draw, SourceThatNothingDrawsIsNothingRendered) {
  // The buffer keeps its 64 * 48 * 3 = 9216 pixel bytes, more than the 6144 the changed header
  // claims, so it is not too short and the 0 has to come from the failed drawing.
  Bytes src = draw_test::PatternDib(64, 48, 3);
  BITMAPINFOHEADER h = HeaderOf(src);
  h.biCompression = mmioFOURCC('Q', 'Z', 'Q', 'Z');
  h.biBitCount = 16;
  h.biSizeImage = 64 * 48 * 2;
  std::memcpy(src.data(), &h, sizeof h);
  Bytes out(kOut, 0x5A);
  EXPECT_EQ(DibRender(nullptr, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut), 0);
  EXPECT_EQ(DibRenderText(nullptr, 64, 48, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut, 2, "x"), 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(Draw, RenderRefusesWhatWouldOverrunAndWorksOnlyWithTheSlotsSetUp) {
  Bytes src = draw_test::PatternDib(64, 48, 3);
  Bytes out(kOut, 0);
  uint32_t size = static_cast<uint32_t>(src.size());
  EXPECT_EQ(DibRender(nullptr, src.data(), size - 1, out.data(), kOut), 0);          // source cut
  // A row of 64 pixels takes 192 bytes without padding, so the output needs 40 + 192 * 48 = 9256
  // bytes: one less is refused, exactly that is enough.
  EXPECT_EQ(DibRender(nullptr, src.data(), size, out.data(), 40 + 64 * 48 * 3 - 1), 0);  // output too small
  EXPECT_EQ(DibRender(nullptr, src.data(), size, out.data(), 40 + 64 * 48 * 3), 64 * 48 * 3);
  // Takes away the slots SetUp made, so a source and output that worked before now give 0.
  BitDispEnd();
  EXPECT_EQ(DibRender(nullptr, src.data(), size, out.data(), kOut), 0);
}

TEST_F(Draw, RenderTextCornersAndCodesWithoutText) {
  Bytes src(draw_test::PatternDib(160, 120, 4));
  // White picture, so that the text's black ink shows where it went.
  std::memset(src.data() + 40, 0xFF, src.size() - 40);
  // Finds the box around the dark pixels, with right and bottom exclusive. The box starts inside
  // out, so a picture without ink keeps right = -1, which the last loop relies on.
  auto ink_box = [](const Bytes &out) {
    RECT r{1000, 1000, -1, -1};
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        if (GetRValue(draw_test::DibPixel(out.data(), x, y)) < 128) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  };
  struct Case {
    int position;
    bool bottom, right;
  };
  for (Case k : {Case{1, false, false}, Case{2, true, false}, Case{3, false, true}, Case{4, true, true}}) {
    SCOPED_TRACE(k.position);
    Bytes out(kOut, 0);
    EXPECT_EQ(DibRenderText(nullptr, 160, 120, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut,
                            k.position, "12:34"),
              160 * 120 * 3);
    RECT ink = ink_box(out);
    ASSERT_GT(ink.right, ink.left);
    // The limits of 16 lines and 60 columns from an edge do not overlap on a 160 x 120 picture, so
    // text in one corner cannot pass for another.
    if (k.bottom) EXPECT_GE(ink.top, 120 - 16);
    else EXPECT_LE(ink.bottom, 16);
    if (k.right) EXPECT_GE(ink.left, 160 - 60);
    else EXPECT_LE(ink.right, 60);
  }
  // Codes outside 1..4 still render the picture at full size and only leave the text out.
  for (int position : {0, 5}) {
    SCOPED_TRACE(position);
    Bytes out(kOut, 0);
    EXPECT_EQ(DibRenderText(nullptr, 160, 120, src.data(), static_cast<uint32_t>(src.size()), out.data(), kOut,
                            position, "12:34"),
              160 * 120 * 3);
    EXPECT_EQ(ink_box(out).right, -1);
  }
}

TEST_F(Draw, RenderTextInPlaceEqualsTwoBuffersAndResizes) {
  Bytes src = draw_test::PatternDib(320, 240, 5);
  Bytes separate(kOut, 0);
  int32_t r1 = DibRenderText(nullptr, 640, 480, src.data(), static_cast<uint32_t>(src.size()), separate.data(),
                             kOut, 4, "2024/07/03 09:05:00");
  Bytes in_place(kOut, 0);
  // One buffer serves as source and output. The output has four times the source's pixel bytes, so
  // writing it while still reading would destroy source rows; the comparison with separate buffers
  // would show that. The source size passed is the whole buffer, more than the picture needs.
  std::memcpy(in_place.data(), src.data(), src.size());
  int32_t r2 = DibRenderText(nullptr, 640, 480, in_place.data(), kOut, in_place.data(), kOut, 4,
                             "2024/07/03 09:05:00");
  EXPECT_EQ(r1, 921600);
  EXPECT_EQ(r2, r1);
  EXPECT_EQ(0, std::memcmp(separate.data(), in_place.data(), 40 + 921600));
  // Enlarged twice: each source pixel became a 2 x 2 block.
  EXPECT_EQ(draw_test::DibPixel(separate.data(), 10, 10), draw_test::PatternAt(5, 5, 5));
  // Pixel (301, 201) halves to (150, 100), and the text of code 4 sits at the bottom right, away
  // from both points checked.
  EXPECT_EQ(draw_test::DibPixel(separate.data(), 301, 201), draw_test::PatternAt(150, 100, 5));
}

TEST_F(Draw, WindDrawScales640x480ToFillA320x240Window) {
  HWND w = gui_test::make_window(320, 240);
  ASSERT_NE(w, nullptr);
  Bytes src = draw_test::PatternDib(640, 480, 6);
  EXPECT_TRUE(DibWindDraw(w, src.data(), static_cast<uint32_t>(src.size())));
  EXPECT_TRUE(draw_test::ShowsPattern(w, 320, 240, 640, 480, 6));
  // The last row and column are drawn too: the picture fills the client area exactly.
  EXPECT_EQ(gui_test::window_pixel(w, 319, 239), draw_test::PatternAt(638, 478, 6));
  EXPECT_EQ(gui_test::window_pixel(w, 0, 0), draw_test::PatternAt(0, 0, 6));
  // A header promising more than the buffer holds, and a null window, draw nothing.
  Bytes other = draw_test::PatternDib(640, 480, 0);
  // Seeds 0 and 6 differ in the colour of every block, so the check after this would notice the
  // refused picture at any point it samples.
  EXPECT_FALSE(DibWindDraw(w, other.data(), static_cast<uint32_t>(other.size()) - 1));
  EXPECT_TRUE(draw_test::ShowsPattern(w, 320, 240, 640, 480, 6));
  EXPECT_FALSE(DibWindDraw(nullptr, other.data(), static_cast<uint32_t>(other.size())));
  DestroyWindow(w);
  gui_test::pump();
}

// The results are DrawText flags: 2 is DT_RIGHT, 8 is DT_BOTTOM, and bottom takes effect only with
// DT_SINGLELINE, 32, hence 40 and 42. No text is -1 because 0 is the valid format of the top left
// corner.
TEST(DrawFormats, PositionCodes) {
  EXPECT_EQ(DibTextFormat(1), 0);
  EXPECT_EQ(DibTextFormat(2), 40);
  EXPECT_EQ(DibTextFormat(3), 2);
  EXPECT_EQ(DibTextFormat(4), 42);
  for (int code : {0, 5, -1, 100}) EXPECT_EQ(DibTextFormat(code), -1);
}

}  // namespace
