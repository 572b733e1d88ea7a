/*
 * Makes test pictures whose pixel colours follow from a formula, and checks windows against that
 * same formula. The DIB and BMP builders paint with BlockColour through PatternAt, and
 * ShowsPattern asks it again with the same seed, so no expected picture has to be kept. The
 * functions share no state and can be called in any order.
 */
#include "draw_fixtures.h"

#include <cstdio>
#include <cstring>

#include "test_images.h"

namespace draw_test {

COLORREF BlockColour(int bx, int by, int seed) {
  // Colours made of 0 and 255 channels only survive any screen depth and Wine's shrinking mode.
  int k = (bx * 7 + by * 3 + seed) % 7 + 1;
  // k runs from 1 to 7, so black never occurs and an unpainted black area cannot pass. Block (0,
  // 1) with seed 2 gives 5 % 7 + 1 = 6, binary 110: green and blue.
  return RGB(k & 1 ? 255 : 0, k & 2 ? 255 : 0, k & 4 ? 255 : 0);
}

Bytes PatternDib(int width, int height, int seed) {
  // Rows are padded to four bytes: 10 pixels take 30 bytes and a stride of 32.
  int stride = (width * 3 + 3) & ~3;
  Bytes dib(40 + static_cast<size_t>(stride) * height, 0);
  BITMAPINFOHEADER h{40, width, height, 1, 24, BI_RGB, static_cast<DWORD>(stride * height), 0, 0, 0, 0};
  std::memcpy(dib.data(), &h, 40);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      COLORREF c = PatternAt(x, y, seed);
      uint8_t *p = dib.data() + 40 + static_cast<size_t>(height - 1 - y) * stride + 3 * x;
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  return dib;
}

Bytes PatternBmp(int width, int height, int seed) {
  Bytes dib = PatternDib(width, height, seed);
  Bytes bmp(14);
  uint32_t size = static_cast<uint32_t>(14 + dib.size());
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::memcpy(bmp.data() + 2, &size, 4);
  uint32_t off = 54;
  std::memcpy(bmp.data() + 10, &off, 4);
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  return bmp;
}

Bytes PatternI420(int width, int height) {
  // Odd sizes round the chroma planes up: 5 x 3 has 15 luma bytes and 3 * 2 = 6 in each chroma
  // plane.
  size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  Bytes dib(40 + luma + 2 * chroma, 128);
  BITMAPINFOHEADER h{40, width, height, 1, 12, mmioFOURCC('I', '4', '2', '0'), static_cast<DWORD>(luma + 2 * chroma),
                     0, 0, 0, 0};
  std::memcpy(dib.data(), &h, 40);
  for (size_t i = 0; i < luma; ++i) dib[40 + i] = static_cast<uint8_t>(16 + (i * 7) % 220);
  for (size_t i = 0; i < chroma; ++i) {
    dib[40 + luma + i] = static_cast<uint8_t>(64 + (i % 128));
    dib[40 + luma + chroma + i] = static_cast<uint8_t>(200 - (i % 128));
  }
  return dib;
}

Bytes CameraJpeg(int width, int height, uint32_t seed) {
  return test_images::jpeg_of(test_images::photo(width, height, seed), 20);
}

// Nothing is checked here: the picture must be 24-bit with a positive height, and the point inside
// it.
COLORREF DibPixel(const uint8_t *dib, int x, int y) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, 40);
  int stride = (h.biWidth * 3 + 3) & ~3;
  const uint8_t *p = dib + 40 + static_cast<size_t>(h.biHeight - 1 - y) * stride + 3 * x;
  return RGB(p[2], p[1], p[0]);
}

// A destination coordinate near `from` whose source pixel lies inside a block (not on its first
// or last line), so that nearest neighbour and a shrinking mode that combines neighbours agree.
static int InsideBlock(int from, int size, int source_size) {
  for (int d = from; d < from + 8 && d < size; ++d) {
    // With 640 source pixels over a width of 320, 20 maps to 40, a block's first line, and is
    // passed over; 21 maps to 42 and is taken.
    int s = static_cast<int>(static_cast<long long>(d) * source_size / size);
    if (s % 4 == 1 || s % 4 == 2) return d;
  }
  return -1;
}

bool ShowsPattern(HWND window, int w, int h, int pw, int ph, int seed) {
  int checked = 0;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      int x = InsideBlock((2 * i + 1) * w / 16, w, pw), y = InsideBlock((2 * j + 1) * h / 16, h, ph);
      if (x < 0 || y < 0) continue;
      int sx = static_cast<int>(static_cast<long long>(x) * pw / w), sy = static_cast<int>(static_cast<long long>(y) * ph / h);
      if (gui_test::window_pixel(window, x, y) != PatternAt(sx, sy, seed)) return false;
      ++checked;
    }
  // Points without a usable coordinate are skipped, so at least 16 of the 64 must have been
  // compared, or an unchecked window would pass.
  return checked >= 16;
}

bool ShowsColour(HWND window, int w, int h, COLORREF colour) {
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      if (gui_test::window_pixel(window, (2 * i + 1) * w / 8, (2 * j + 1) * h / 8) != colour) return false;
  return true;
}

bool WriteFile(const std::string &path, const Bytes &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and its result counts because buffered bytes may fail
  // only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace draw_test
