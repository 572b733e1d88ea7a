// The GDI and DrawDib as the real API behaves: compatible bitmaps, DC defaults, pixel transfer,
// GetDIBits with its colour tables, DrawTextA and DrawDibDraw. Runs natively over capwin and
// under Wine; the screen-depth cases need capwin's hook and the YUV cases a decompressor that
// Wine lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gui_support.h"
#ifndef _WIN32
#include "capwin_test_gdi.h"
#endif

namespace {

// A memory DC holding a w x h bitmap compatible with the screen, white.
struct Canvas {
  // Members are initialised in the order they are declared, so screen must stay ahead of dc, which
  // is made from it.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap;
  // The bitmap the DC held at first. It goes back in whenever the canvas bitmap has to be out of
  // the DC: for GetDIBits and before deletion.
  HGDIOBJ old;
  int w, h;
  Canvas(int width, int height) : w(width), h(height) {
    // Made from the screen DC, not from dc: a fresh memory DC holds a monochrome bitmap, so one
    // compatible with it would have a single bit per pixel.
    bitmap = CreateCompatibleBitmap(screen, w, h);
    old = SelectObject(dc, bitmap);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one is put back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
  }
  // Bytes of the bitmap as a 24-bit bottom-up DIB.
  std::vector<BYTE> dib24() {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a row
    // of 16.
    std::vector<BYTE> out(static_cast<size_t>(((w * 3 + 3) & ~3) * h));
    // GetDIBits requires that the bitmap is not selected into a DC, so it is taken out for the
    // call and put back after it for further drawing.
    SelectObject(dc, old);
    GetDIBits(dc, bitmap, 0, h, out.data(), &bi, DIB_RGB_COLORS);
    SelectObject(dc, bitmap);
    return out;
  }
};

// The limit is strict, so the grey (128, 128, 128) that the text test paints round its rectangle
// sums to exactly 384 and does not count as dark.
bool dark(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 384; }

TEST(Gdi, CompatibleBitmapsFollowTheScreenAndAFreshMemoryDcIsMonochrome) {
  HDC screen = GetDC(nullptr);
  HBITMAP b = CreateCompatibleBitmap(screen, 640, 480);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 640);
  EXPECT_EQ(bm.bmHeight, 480);
  EXPECT_EQ(bm.bmPlanes, 1);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmWidthBytes, 640 * 4);
  HDC mem = CreateCompatibleDC(screen);
  // Nothing has been selected into mem yet, so "compatible" here means compatible with its default
  // monochrome bitmap.
  HBITMAP mono = CreateCompatibleBitmap(mem, 16, 16);
  ASSERT_EQ(GetObjectA(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmPlanes * bm.bmBitsPixel, 1);
  DeleteObject(mono);
  DeleteObject(b);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST(Gdi, FreshMemoryDcDefaults) {
  HDC mem = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetMapMode(mem), MM_TEXT);
  EXPECT_EQ(GetTextColor(mem), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(mem), RGB(255, 255, 255));
  EXPECT_EQ(GetBkMode(mem), OPAQUE);
  // SetMapMode returns the mode that was set before, so this also confirms the default.
  EXPECT_EQ(SetMapMode(mem, MM_TEXT), MM_TEXT);
  DeleteDC(mem);
}

TEST(Gdi, FillBlitAndGetPixel) {
  Canvas a(8, 8), b(8, 8);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Right and bottom are exclusive: the fill covers columns 2 to 4 and rows 2 to 3, so (4, 3) is
  // red and (5, 3) is still white.
  RECT r{2, 2, 5, 4};
  EXPECT_NE(FillRect(a.dc, &r, red), 0);
  EXPECT_EQ(GetPixel(a.dc, 2, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(a.dc, 4, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(a.dc, 5, 3), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(a.dc, 8, 0), CLR_INVALID);
  // Everything moves by one pixel each way: (3, 3) receives the red of (2, 2), and (2, 2) receives
  // the white of (1, 1).
  ASSERT_TRUE(BitBlt(b.dc, 1, 1, 7, 7, a.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(b.dc, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(b.dc, 2, 2), RGB(255, 255, 255));
  DeleteObject(red);
}

TEST(Gdi, GetDibitsTo24BitsIsBottomUpBgrWithPaddedRows) {
  Canvas c(5, 3);
  SetPixel(c.dc, 0, 0, RGB(10, 20, 30));  // top left
  SetPixel(c.dc, 4, 2, RGB(40, 50, 60));  // bottom right
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 5;
  bi.bmiHeader.biHeight = 3;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  // Five pixels take 15 bytes, padded to 16, for three rows: the 48 bytes that biSizeImage must
  // report.
  std::vector<BYTE> out(16 * 3, 0xEE);
  SelectObject(c.dc, c.old);
  EXPECT_EQ(GetDIBits(c.dc, c.bitmap, 0, 3, out.data(), &bi, DIB_RGB_COLORS), 3);
  SelectObject(c.dc, c.bitmap);
  EXPECT_EQ(bi.bmiHeader.biSizeImage, 48u);
  // Row 0 of the DIB is the bottom row of the bitmap.
  EXPECT_EQ(out[12], 60);
  // The bottom right pixel is column 4 of the first stored row, at offset 4 * 3 = 12, in the order
  // blue, green, red.
  EXPECT_EQ(out[13], 50);
  EXPECT_EQ(out[14], 40);
  // The top row is stored last, at offset 2 * 16 = 32. Byte 35 then begins the white pixel next to
  // it.
  EXPECT_EQ(out[32], 30);
  EXPECT_EQ(out[33], 20);
  EXPECT_EQ(out[34], 10);
  EXPECT_EQ(out[35], 255);
}

TEST(Gdi, GetDibitsToPalettisedDibsIndexesItsColourTable) {
  struct Case {
    int bits;
    int entries;
  };
  const COLORREF colours[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 0, 255)};
  for (Case k : {Case{1, 2}, Case{4, 16}, Case{8, 256}}) {
    SCOPED_TRACE(k.bits);
    Canvas c(4, 1);
    for (int x = 0; x < 4; ++x) SetPixel(c.dc, x, 0, colours[x]);
    // GetDIBits writes the colour table right after the header, so the buffer has room for the
    // largest one, 256 entries.
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto *bi = reinterpret_cast<BITMAPINFO *>(info.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = 4;
    bi->bmiHeader.biHeight = 1;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = static_cast<WORD>(k.bits);
    // One padded row is four bytes at each of the three depths, since four pixels need at most
    // four bytes.
    BYTE bits[4] = {};
    SelectObject(c.dc, c.old);
    ASSERT_EQ(GetDIBits(c.dc, c.bitmap, 0, 1, bits, bi, DIB_RGB_COLORS), 1);
    SelectObject(c.dc, c.bitmap);
    const RGBQUAD *table = bi->bmiColors;
    int colours_to_check = k.bits == 1 ? 2 : 4;  // one bit holds black and white only
    for (int x = 0; x < colours_to_check; ++x) {
      // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 is the high half of the
      // first byte and pixel 1 the low half; at 1 bit, pixel 0 is bit 7.
      int index = k.bits == 8 ? bits[x] : k.bits == 4 ? (bits[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (bits[0] >> (7 - x)) & 1;
      ASSERT_LT(index, k.entries);
      // The colour is looked up through the returned table, so the test does not depend on the
      // order of its entries.
      EXPECT_EQ(RGB(table[index].rgbRed, table[index].rgbGreen, table[index].rgbBlue), colours[x]) << x;
    }
  }
}

#ifndef _WIN32
TEST(Gdi, ScreenDepthHookSetsTheDepthOfCompatibleBitmaps) {
  for (int bpp : {24, 16, 8, 32}) {
    SCOPED_TRACE(bpp);
    capwin_test_set_screen_depth(bpp);
    HDC screen = GetDC(nullptr);
    HBITMAP b = CreateCompatibleBitmap(screen, 10, 2);
    BITMAP bm{};
    GetObjectA(b, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, bpp);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), bpp);
    DeleteObject(b);
    ReleaseDC(nullptr, screen);
  }
  // The depth outlives this test, and others in the same process expect 32 bits.
  capwin_test_set_screen_depth(32);
}
#endif

// The band of rows and columns holding dark (text) pixels, or an empty one.
RECT ink_bounds(Canvas &c) {
  // Starts inside out, so that the first dark pixel sets all four sides. With no dark pixel, right
  // stays at -1, below left, which is how a caller can tell that nothing was drawn.
  RECT r{c.w, c.h, -1, -1};
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      if (dark(GetPixel(c.dc, x, y))) {
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        // One past the last dark column, so right and bottom are exclusive as in other RECTs.
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  return r;
}

TEST(Gdi, DrawTextPositionsResultsAndClipping) {
  struct Case {
    UINT format;
    int result;
    bool bottom, right;
  };
  // The rectangle below is 40 high and a line of text 16. Bottom-aligned text returns 40, the
  // distance from the rectangle's top to the text's bottom; other text returns the line height,
  // 16. DT_BOTTOM works only together with DT_SINGLELINE, so the last case expects the same as no
  // flags.
  for (Case k : {Case{0, 16, false, false}, Case{DT_SINGLELINE | DT_BOTTOM, 40, true, false},
                 Case{DT_RIGHT, 16, false, true}, Case{DT_SINGLELINE | DT_BOTTOM | DT_RIGHT, 40, true, true},
                 Case{DT_BOTTOM, 16, false, false}}) {
    SCOPED_TRACE(k.format);
    Canvas c(120, 50);
    // Grey around the rectangle shows where the opaque cell and the clipping end.
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    RECT all{0, 0, 120, 50};
    FillRect(c.dc, &all, grey);
    DeleteObject(grey);
    RECT r{10, 5, 110, 45};
    EXPECT_EQ(DrawTextA(c.dc, "Hello", -1, &r, k.format), k.result);
    RECT ink = ink_bounds(c);
    ASSERT_GT(ink.right, ink.left);
    // Bottom-aligned, the 16-row cell ends at 45 and so starts at 29.
    int cell_top = k.bottom ? 29 : 5;
    EXPECT_GE(ink.top, cell_top);
    EXPECT_LE(ink.bottom, cell_top + 16);
    if (k.right) {
      EXPECT_LE(ink.right, 110);
      EXPECT_GE(ink.right, 104);
    } else {
      EXPECT_GE(ink.left, 10);
      EXPECT_LE(ink.left, 13);
    }
    int width = ink.right - ink.left;
    EXPECT_GE(width, 24);
    EXPECT_LE(width, 40);
    // Opaque white cell behind the text, grey outside the rectangle.
    int cell_x = k.right ? 109 : 10;
    // This samples the last row of the cell at the rectangle's first or last column, 10 or 109,
    // where the background shows beside the glyphs.
    EXPECT_EQ(GetPixel(c.dc, cell_x, cell_top + 15), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(c.dc, 5, 10), RGB(128, 128, 128));
  }
}

TEST(Gdi, DrawTextMonochromeOnCapwinAndPrefixes) {
  auto draw = [](const char *text, UINT format) {
    Canvas c(80, 20);
    RECT r{0, 0, 80, 20};
    DrawTextA(c.dc, text, -1, &r, format);
    return c.dib24();
  };
  // "&" marks the next letter, which is drawn underlined below the baseline (row 13 on); above
  // it "A&B" draws exactly "AB".
  std::vector<BYTE> prefixed = draw("A&B", 0), plain = draw("AB", 0);
  // Rows of 80 pixels take 240 bytes, already a multiple of four, so there is no padding to reckon
  // with.
  const size_t stride = 80 * 3, rows_above_baseline = 13;
  ASSERT_EQ(prefixed.size(), plain.size());
  // The DIB is stored bottom-up, so the top 13 rows of the picture are the last 13 * 240 = 3120
  // bytes of the buffer.
  EXPECT_TRUE(std::equal(prefixed.end() - rows_above_baseline * stride, prefixed.end(), plain.end() - rows_above_baseline * stride));
  // A doubled "&" draws one plain ampersand, which is also what a single one draws once prefixes
  // are turned off.
  EXPECT_EQ(draw("A&&B", 0), draw("A&B", DT_NOPREFIX));
  EXPECT_NE(draw("A&B", 0), draw("A&B", DT_NOPREFIX));
  if (!gui_test::on_wine()) {
    std::vector<BYTE> px = draw("Hello", 0);
    int black = 0;
    for (BYTE b : px) {
      EXPECT_TRUE(b == 0 || b == 255) << "anti-aliased pixel value " << int(b);
      // This counts bytes, three to a black pixel, so the limit of 30 asks for more than ten black
      // pixels.
      black += b == 0;
      // Stops at the first grey value, or every smoothed pixel would report its own failure.
      if (b != 0 && b != 255) break;
    }
    EXPECT_GT(black, 30);
  }
  // Text is clipped to the rectangle.
  Canvas c(80, 20);
  RECT r{0, 0, 12, 20};
  DrawTextA(c.dc, "WWWW", -1, &r, 0);
  RECT ink = ink_bounds(c);
  EXPECT_LE(ink.right, 12);
}

// A 24-bit bottom-up packed DIB of w x h filled by pixel(x, y) (y from the top).
template <typename F>
std::vector<BYTE> make_dib24(int w, int h, F pixel) {
  int stride = (w * 3 + 3) & ~3;
  // The header takes 40 bytes and a 24-bit picture has no colour table here, so the pixels start
  // at offset 40, where the callers point DrawDibDraw.
  std::vector<BYTE> dib(40 + static_cast<size_t>(stride) * h, 0);
  auto *bh = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
  bh->biSize = 40;
  bh->biWidth = w;
  bh->biHeight = h;
  bh->biPlanes = 1;
  bh->biBitCount = 24;
  bh->biCompression = BI_RGB;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      COLORREF c = pixel(x, y);
      // Flips the rows: for a 4 x 3 picture the stride is 12, so the top row goes to 40 + 2 * 12 =
      // 64 and the bottom row to 40.
      BYTE *p = dib.data() + 40 + static_cast<size_t>(h - 1 - y) * stride + 3 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  return dib;
}

// Neighbouring pixels differ in each direction, so a shifted or flipped drawing shows. RGB keeps
// only the low byte of each value, so larger coordinates wrap round: x = 7 gives 280, stored as
// 24.
COLORREF checker(int x, int y) { return RGB(x * 40, y * 40, (x + y) % 2 ? 255 : 0); }

TEST(DrawDib, Draws24BitsOneToOneAndStretchesNearestNeighbour) {
  HDRAWDIB dd = DrawDibOpen();
  ASSERT_NE(dd, nullptr);
  std::vector<BYTE> dib = make_dib24(4, 3, checker);
  auto *bh = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
  {
    Canvas c(4, 3);
    // A destination size of -1 means the source's own size, and a source size of -1 means the
    // whole picture.
    ASSERT_TRUE(DrawDibDraw(dd, c.dc, 0, 0, -1, -1, bh, dib.data() + 40, 0, 0, -1, -1, 0));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(c.dc, x, y), checker(x, y)) << x << "," << y;
  }
  {
    Canvas c(8, 9);
    ASSERT_TRUE(DrawDibDraw(dd, c.dc, 0, 0, 8, 9, bh, dib.data() + 40, 0, 0, -1, -1, 0));
    // The picture grows by two across and three down, so the last pixel (7, 8) must show source
    // pixel (3, 2).
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(c.dc, x, y), checker(x / 2, y / 3)) << x << "," << y;
  }
  {
    // Shrinking: blocks of one colour, so that Wine's default stretch mode (which combines the
    // pixels it drops) gives the same picture as nearest neighbour.
    std::vector<BYTE> big = make_dib24(8, 6, [](int x, int y) { return checker(x / 2, y / 2); });
    Canvas c(4, 3);
    ASSERT_TRUE(DrawDibDraw(dd, c.dc, 0, 0, 4, 3, reinterpret_cast<BITMAPINFOHEADER *>(big.data()),
                            big.data() + 40, 0, 0, -1, -1, 0));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(c.dc, x, y), checker(x, y)) << x << "," << y;
  }
  DrawDibClose(dd);
}

// A DrawDib context serves one thread at a time: threads that draw side by side, each through
// a context of its own, all draw. (capwin refuses, and counts, a drawing through a context that
// is drawing for another thread already; Wine's DrawDib crashes on it.)
TEST(DrawDib, ThreadsDrawSideBySideThroughContextsOfTheirOwn) {
  // Blocks of one colour, halved: Wine's default stretch mode gives nearest neighbour's picture.
  std::vector<BYTE> dib = make_dib24(320, 240, [](int x, int y) { return checker(x / 2, y / 2); });
  auto *bh = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
  constexpr int kThreads = 4, kDraws = 40;
#ifndef _WIN32
  // The counter is not reset here, so later checks compare against this starting value.
  const int overlaps = capwin_test_drawdib_overlaps();
#endif
  // Each thread writes only its own element, and the test reads them after the joins, so no lock
  // is needed.
  std::vector<int> drawn(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      HDRAWDIB dd = DrawDibOpen();
      Canvas c(160, 120);
      for (int i = 0; i < kDraws; ++i)
        drawn[t] += DrawDibDraw(dd, c.dc, 0, 0, 160, 120, bh, dib.data() + 40, 0, 0, -1, -1, 0) ? 1 : 0;
      // The first and last rows are checked after the final drawing. A wrong pixel overwrites the
      // count with -1, which can never equal kDraws.
      for (int y : {0, 119})
        if (GetPixel(c.dc, 3, y) != checker(3, y)) drawn[t] = -1;
      DrawDibClose(dd);
    });
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(drawn[t], kDraws) << "thread " << t;
#ifndef _WIN32
  EXPECT_EQ(capwin_test_drawdib_overlaps(), overlaps);

  // Two threads through one context: sooner or later one finds it busy, and that drawing draws
  // nothing and fails.
  HDRAWDIB shared = DrawDibOpen();
  std::atomic<bool> seen{false};
  std::atomic<int> refused{0};
  threads.clear();
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      Canvas c(320, 240);
      // Both threads stop once either has been refused; the upper limit ends the loops if that
      // never happens.
      for (int i = 0; i < 100000 && !seen.load(); ++i)
        if (!DrawDibDraw(shared, c.dc, 0, 0, 320, 240, bh, dib.data() + 40, 0, 0, -1, -1, 0)) {
          // Each thread may be refused before it sees the other's flag, so refusals are counted,
          // not assumed to be one, and must match the rise in the overlap counter.
          refused.fetch_add(1);
          seen.store(true);
        }
    });
  for (std::thread &t : threads) t.join();
  DrawDibClose(shared);
  EXPECT_TRUE(seen.load());
  EXPECT_EQ(capwin_test_drawdib_overlaps() - overlaps, refused.load());
#endif
}

TEST(DrawDib, RoundTripThroughABitmapKeepsEveryByteAtEveryWidth) {
  HDRAWDIB dd = DrawDibOpen();
  // These widths give rows with every padding from none (16, 64) to three bytes (15, 67), and fall
  // just below, on and above 16.
  for (int w : {1, 3, 15, 16, 17, 37, 64, 67}) {
    SCOPED_TRACE(w);
    std::vector<BYTE> dib = make_dib24(w, 3, [](int x, int y) { return RGB(x * 7 + y, 255 - x * 3, x ^ (y * 40)); });
    Canvas c(w, 3);
    ASSERT_TRUE(DrawDibDraw(dd, c.dc, 0, 0, -1, -1, reinterpret_cast<BITMAPINFOHEADER *>(dib.data()), dib.data() + 40,
                            0, 0, -1, -1, 0));
    std::vector<BYTE> back = c.dib24();
    ASSERT_EQ(back.size(), dib.size() - 40);
    int stride = (w * 3 + 3) & ~3;
    // Only the w * 3 pixel bytes of each row are compared; the padding after them is left out.
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(back.data() + y * stride, dib.data() + 40 + y * stride, static_cast<size_t>(w) * 3));
  }
  DrawDibClose(dd);
}

TEST(DrawDib, DrawsIntoAWindowReadBackThroughItsDc) {
  HDRAWDIB dd = DrawDibOpen();
  HWND w = gui_test::make_window(16, 12);
  ASSERT_NE(w, nullptr);
  std::vector<BYTE> dib = make_dib24(4, 3, checker);
  HDC hdc = GetDC(w);
  RECT r;
  GetClientRect(w, &r);
  ASSERT_TRUE(DrawDibDraw(dd, hdc, 0, 0, r.right, r.bottom, reinterpret_cast<BITMAPINFOHEADER *>(dib.data()),
                          dib.data() + 40, 0, 0, -1, -1, 0));
  ReleaseDC(w, hdc);
  // The window is four times the picture each way, so (15, 11) falls in source pixel (3, 2) and
  // (5, 4) in (1, 1).
  EXPECT_EQ(gui_test::window_pixel(w, 0, 0), checker(0, 0));
  EXPECT_EQ(gui_test::window_pixel(w, 15, 11), checker(3, 2));
  EXPECT_EQ(gui_test::window_pixel(w, 5, 4), checker(1, 1));
  DestroyWindow(w);
  gui_test::pump();
  DrawDibClose(dd);
}

// BT.601 studio range, rounded, as a reference for the YUV cases.
COLORREF bt601(int y, int u, int v) {
  auto clamp = [](double d) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, d)))); };
  // Stretches studio luma to the full range: 16 becomes 0 and 235 becomes 255. Chroma is centred
  // on 128, where it adds no colour.
  double c = 1.164383 * (y - 16);
  return RGB(clamp(c + 1.596027 * (v - 128)), clamp(c - 0.391762 * (u - 128) - 0.812968 * (v - 128)),
             clamp(c + 2.017232 * (u - 128)));
}

TEST(DrawDib, DrawsI420AndIyuvAsBt601) {
  // 4 x 2 picture: two chroma blocks, left one red-ish, right one blue-ish; luma varies.
  const BYTE y_plane[8] = {16, 81, 145, 235, 60, 100, 200, 235};
  const BYTE u_plane[2] = {90, 240};
  const BYTE v_plane[2] = {240, 110};
  // The header's 40 bytes, then eight luma bytes, two U and two V, without gaps.
  std::vector<BYTE> pic(40 + 12);
  std::memcpy(pic.data() + 40, y_plane, 8);
  std::memcpy(pic.data() + 48, u_plane, 2);
  std::memcpy(pic.data() + 50, v_plane, 2);
  HDRAWDIB dd = DrawDibOpen();
  // Both codes stand for the same plane order, Y then U then V, so the same bytes must give the
  // same picture.
  for (DWORD fourcc : {mmioFOURCC('I', '4', '2', '0'), mmioFOURCC('I', 'Y', 'U', 'V')}) {
    auto *bh = reinterpret_cast<BITMAPINFOHEADER *>(pic.data());
    *bh = BITMAPINFOHEADER{40, 4, 2, 1, 12, fourcc, 12, 0, 0, 0, 0};
    Canvas c(4, 2);
    ASSERT_TRUE(DrawDibDraw(dd, c.dc, 0, 0, -1, -1, bh, pic.data() + 40, 0, 0, -1, -1, 0));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        // Each chroma value covers a 2 x 2 block: columns 0 and 1 use the first, 2 and 3 the
        // second, and both rows share them. The tolerance of 2 allows for a converter that rounds
        // differently from bt601.
        COLORREF got = GetPixel(c.dc, x, y), want = bt601(y_plane[y * 4 + x], u_plane[x / 2], v_plane[x / 2]);
        EXPECT_NEAR(GetRValue(got), GetRValue(want), 2) << x << "," << y;
        EXPECT_NEAR(GetGValue(got), GetGValue(want), 2) << x << "," << y;
        EXPECT_NEAR(GetBValue(got), GetBValue(want), 2) << x << "," << y;
      }
  }
  DrawDibClose(dd);
}

TEST(DrawDib, RefusesFormatsItCannotDraw) {
  HDRAWDIB dd = DrawDibOpen();
  std::vector<BYTE> dib = make_dib24(2, 2, checker);
  auto *bh = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
  // Only the header's compression code changes, so the refusal has to come from the declared
  // format; the canvas must then keep its white.
  bh->biCompression = mmioFOURCC('X', 'V', 'I', 'D');
  Canvas c(2, 2);
  EXPECT_FALSE(DrawDibDraw(dd, c.dc, 0, 0, -1, -1, bh, dib.data() + 40, 0, 0, -1, -1, 0));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 255, 255));
  DrawDibClose(dd);
}

}  // namespace
