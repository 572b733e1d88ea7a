// Pixel transfer: BitBlt, GetPixel/SetPixel, FillRect, GetDIBits with its colour tables.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "gdi/gdi_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#define CAPWIN_PIXELS_X86 1
#include <tmmintrin.h>
#endif

namespace capwin_gdi {
namespace {

// Takes 0x00RRGGBB apart from the low byte up, because RGBQUAD stores blue first.
RGBQUAD quad(uint32_t rgb) {
  return RGBQUAD{static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16), 0};
}

struct Palettes {
  RGBQUAD mono[2];
  RGBQUAD vga[16];
  RGBQUAD full[256];
  // Filled from `full` by palettes(), so any change to that table must come before the cache is
  // built.
  std::array<uint8_t, 32768> cache8;  // 15-bit colour -> nearest index in `full`
};

// Plain squared distance over the three channels. The strict comparison keeps the first of equally
// near entries, so duplicates in a table resolve to the lower index.
int nearest_in(const RGBQUAD *table, int n, uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < n; ++i) {
    int dr = r - table[i].rgbRed, dg = g - table[i].rgbGreen, db = b - table[i].rgbBlue;
    int d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// Built once, on first use, at a cost of 32768 searches through 256 entries; afterwards an 8-bit
// lookup is a single array read.
const Palettes &palettes() {
  static Palettes p = [] {
    Palettes t{};
    t.mono[0] = quad(0x000000);
    t.mono[1] = quad(0xFFFFFF);
    const uint32_t vga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                              0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    for (int i = 0; i < 16; ++i) t.vga[i] = quad(vga[i]);
    const uint32_t low[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                              0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
    const uint32_t high[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                               0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    // The 8-bit table is laid out in order: entries 0 to 9 low static colours, 10 to 225 the cube,
    // 226 to 245 the greys, 246 to 255 high static colours. White occurs at both 225 and 255, and
    // nearest_in settles on 225.
    int n = 0;
    for (uint32_t c : low) t.full[n++] = quad(c);
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) t.full[n++] = quad((r * 0x33u) << 16 | (g * 0x33u) << 8 | (b * 0x33u));
    // Twenty greys strictly between black and white, from 12 (255 / 21) up to 242 (5100 / 21).
    for (int i = 1; i <= 20; ++i) {
      uint32_t v = static_cast<uint32_t>(i * 255 / 21);
      t.full[n++] = quad(v << 16 | v << 8 | v);
    }
    for (uint32_t c : high) t.full[n++] = quad(c);
    for (uint32_t k = 0; k < 32768; ++k) {
      uint32_t r = (k >> 10) & 31, g = (k >> 5) & 31, b = k & 31;
      // Widens each 5-bit part to 8 bits by repeating its top bits, so 31 becomes 255 and the
      // cache entry for white is searched as true white.
      uint32_t rgb = ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
      t.cache8[k] = static_cast<uint8_t>(nearest_in(t.full, 256, rgb));
    }
    return t;
  }();
  return p;
}

}  // namespace

#if CAPWIN_PIXELS_X86
// Sixteen pixels at a time with byte shuffles where the processor has them (SSSE3); the plain
// loops below finish the row and serve elsewhere.
__attribute__((target("ssse3"))) static int pack_bgr_ssse3(const uint32_t *src, BYTE *dst, int width) {
  // Drops every fourth byte, leaving 12 packed bytes at the bottom of the register. The -1 entries
  // clear the top four, which the OR operations below rely on.
  const __m128i keep = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 16 <= width; x += 16, dst += 48) {
    __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x)), keep);
    __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x + 4)), keep);
    __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x + 8)), keep);
    __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x + 12)), keep);
    // Four groups of 12 bytes are joined into three stores of 16: all of a with 4 bytes of b, the
    // other 8 of b with 8 of c, and the last 4 of c with all of d. That writes exactly 48 bytes,
    // so nothing past the sixteen pixels is touched.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  return x;
}

__attribute__((target("ssse3"))) static int unpack_bgr_ssse3(const BYTE *src, uint32_t *dst, int width) {
  // The -1 entries put a zero above each B, G, R triple, giving 0x00RRGGBB.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 48) {
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_shuffle_epi8(x0, spread));
    // Pixels 4 to 7 start at byte 12 and straddle two loads, so the two registers are joined and
    // shifted; pixels 8 to 11 start at byte 24 in the same way.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x + 4), _mm_shuffle_epi8(_mm_alignr_epi8(x1, x0, 12), spread));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x + 8), _mm_shuffle_epi8(_mm_alignr_epi8(x2, x1, 8), spread));
    // The last four pixels start at byte 36. Shifting the register already loaded avoids a 16-byte
    // read there, which would run 4 bytes past the group of 48.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x + 12), _mm_shuffle_epi8(_mm_srli_si128(x2, 4), spread));
  }
  return x;
}

#endif

// The whole groups of sixteen done by the vector unit, chosen once at start: returns the pixels
// done (none without it).
struct RowMoves {
  int (*pack)(const uint32_t *src, BYTE *dst, int width);
  int (*unpack)(const BYTE *src, uint32_t *dst, int width);
};
// Reporting no pixels done leaves the whole row to the plain loops, so callers need no separate
// test for the processor.
static int pack_none(const uint32_t *, BYTE *, int) { return 0; }
static int unpack_none(const BYTE *, uint32_t *, int) { return 0; }
static RowMoves processor_row_moves() {
#if CAPWIN_PIXELS_X86
  // This runs during static initialisation, so the processor data is set up explicitly before it
  // is queried.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return {pack_bgr_ssse3, unpack_bgr_ssse3};
#endif
  return {pack_none, unpack_none};
}
static const RowMoves row_moves = processor_row_moves();

void pack_bgr(const uint32_t *src, BYTE *dst, int width) {
  int x = row_moves.pack(src, dst, width);
  // The vector routine advances only its own copy of the pointer, so the bytes it wrote are
  // skipped here.
  dst += 3 * x;
  // Four pixels (0x00RRGGBB each) make three little-endian words of B, G, R bytes.
  for (; x + 4 <= width; x += 4, dst += 12) {
    // The top byte is masked off because each word also carries bytes of the neighbouring pixel,
    // which a stray value there would corrupt.
    uint32_t a = src[x] & 0xFFFFFF, b = src[x + 1] & 0xFFFFFF, c = src[x + 2] & 0xFFFFFF, d = src[x + 3] & 0xFFFFFF;
    // With a = 0x112233 and b = 0x445566, w0 is 0x66112233, stored as 33 22 11 66: the whole first
    // pixel, then the blue of the second. w1 continues with 55 44.
    uint32_t w0 = a | b << 24, w1 = b >> 8 | c << 16, w2 = c >> 16 | d << 8;
    // Three word stores: a store of the words gathered on the stack first would stall on the
    // wider read that copies them on.
    std::memcpy(dst, &w0, 4);
    std::memcpy(dst + 4, &w1, 4);
    std::memcpy(dst + 8, &w2, 4);
  }
  // The last one to three pixels go byte by byte, since a word store could reach past the end of
  // the row.
  for (; x < width; ++x, dst += 3) {
    dst[0] = static_cast<BYTE>(src[x]);
    dst[1] = static_cast<BYTE>(src[x] >> 8);
    dst[2] = static_cast<BYTE>(src[x] >> 16);
  }
}

// Mirrors pack_bgr: groups of sixteen, then four, then single pixels.
void unpack_bgr(const BYTE *src, uint32_t *dst, int width) {
  int x = row_moves.unpack(src, dst, width);
  src += 3 * x;
  for (; x + 4 <= width; x += 4, src += 12) {
    uint32_t w0, w1, w2;
    std::memcpy(&w0, src, 4);
    std::memcpy(&w1, src + 4, 4);
    std::memcpy(&w2, src + 8, 4);
    dst[x] = w0 & 0xFFFFFF;
    dst[x + 1] = (w0 >> 24 | w1 << 8) & 0xFFFFFF;
    dst[x + 2] = (w1 >> 16 | w2 << 16) & 0xFFFFFF;
    // Needs no mask, as the shift itself leaves only 24 bits.
    dst[x + 3] = w2 >> 8;
  }
  for (; x < width; ++x, src += 3) dst[x] = static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[0];
}

// A depth other than 1 or 4 gets the 256-entry table, whereas palette_size gives 0 for one it does
// not know.
const RGBQUAD *palette(int bits) {
  const Palettes &p = palettes();
  return bits == 1 ? p.mono : bits == 4 ? p.vga : p.full;
}

int palette_size(int bits) { return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0; }

int nearest_index(int bits, uint32_t rgb) {
  if (bits == 1) {
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Compares the plain sum of the channels with 384, so 0x808080 is white and 0x7F7F7F (381) is
    // black. Pure red sums to 255 and is black too.
    return r + g + b >= 3 * 128 ? 1 : 0;
  }
  if (bits == 4) return nearest_in(palettes().vga, 16, rgb);
  // Keeps the top five bits of each channel as a 15-bit index. Colours that differ only in their
  // low three bits therefore share one answer, and 0xFFFFFF gives key 0x7FFF.
  uint32_t key = ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x3E0) | ((rgb >> 3) & 0x1F);
  return palettes().cache8[key];
}

}  // namespace capwin_gdi

using namespace capwin_gdi;

BOOL WINAPI BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *d = find_dc(dst);
  if (d == nullptr) return FALSE;
  Surface &to = *d->target;
  // These two operations need no source, so they are handled before src is looked up and may be
  // called with a null one.
  if (rop == BLACKNESS || rop == WHITENESS) {
    fill(to, x, y, x + width, y + height, rop == BLACKNESS ? 0x000000 : 0xFFFFFF);
    return TRUE;
  }
  DcState *s = find_dc(src);
  if (s == nullptr || rop != SRCCOPY || width < 0 || height < 0) return FALSE;
  // Copy through a temporary so that overlapping copies within one surface come out right.
  const Surface &from = *s->target;
  std::vector<uint32_t> row;
  // Starts as zeros, so where the requested area lies outside the source, black is copied to the
  // destination.
  std::vector<uint32_t> block(static_cast<size_t>(width) * height, 0);
  for (int j = 0; j < height; ++j) {
    int sy = src_y + j;
    for (int i = 0; i < width; ++i) {
      int sx = src_x + i;
      if (sx >= 0 && sy >= 0 && sx < from.width && sy < from.height)
        block[static_cast<size_t>(j) * width + i] = from.px[static_cast<size_t>(sy) * from.width + sx];
    }
  }
  for (int j = 0; j < height; ++j) {
    int ty = y + j;
    if (ty < 0 || ty >= to.height) continue;
    for (int i = 0; i < width; ++i) {
      int tx = x + i;
      if (tx < 0 || tx >= to.width) continue;
      // Reduced for the destination, whose depth may differ from the source's.
      to.px[static_cast<size_t>(ty) * to.width + tx] = reduce(to.bpp, block[static_cast<size_t>(j) * width + i]);
    }
  }
  return TRUE;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr) return CLR_INVALID;
  const Surface &s = *dc->target;
  // The bounds test matters beyond memory safety: an x past the right edge could otherwise name a
  // pixel of the next row.
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
  return colorref_of(s.px[static_cast<size_t>(y) * s.width + x]);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr) return CLR_INVALID;
  Surface &s = *dc->target;
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
  uint32_t v = reduce(s.bpp, rgb_of(color));
  s.px[static_cast<size_t>(y) * s.width + x] = v;
  // Returns the colour actually stored, which may differ from the one asked for at lower depths.
  return colorref_of(v);
}

// Returns 0 and draws nothing for a null brush as well as for an unknown DC or missing rectangle.
int WINAPI FillRect(HDC hdc, const RECT *rect, HBRUSH brush) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  COLORREF color = 0;
  if (dc == nullptr || rect == nullptr || !brush_color(brush, &color)) return 0;
  fill(*dc->target, rect->left, rect->top, rect->right, rect->bottom, rgb_of(color));
  return 1;
}

int WINAPI GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  HDC selected_in = nullptr;
  std::shared_ptr<Surface> surface = bitmap_surface(bitmap, &selected_in);
  if (find_dc(hdc) == nullptr || surface == nullptr || info == nullptr || usage != DIB_RGB_COLORS) return 0;
  // The caller's header may lie at any address (a DIB placed after a 14-byte file header, say):
  // it is read and written back through a copy, as the platform's own GetDIBits allows.
  BITMAPINFOHEADER h;
  std::memcpy(&h, info, sizeof h);
  auto give_back = [&] { std::memcpy(info, &h, sizeof h); };
  if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
  const Surface &s = *surface;
  if (bits == nullptr) {
    // Report the bitmap's own format, as a caller asking with biBitCount 0 expects.
    if (h.biBitCount == 0) {
      h.biWidth = s.width;
      h.biHeight = s.height;
      h.biPlanes = 1;
      h.biBitCount = static_cast<WORD>(s.bpp);
      h.biCompression = BI_RGB;
    }
    // DIB rows are padded to 4 bytes: 3 pixels of 24 bits take (72 + 31) / 32 = 3 words, or 12
    // bytes. If the caller gave a bit count, it is used and only this size field changes.
    h.biSizeImage = static_cast<DWORD>(((s.width * h.biBitCount + 31) / 32) * 4 * s.height);
    give_back();
    return 1;
  }
  int bpp = h.biBitCount;
  if (h.biCompression != BI_RGB || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)) return 0;
  if (h.biWidth <= 0 || h.biHeight == 0) return 0;
  // Pixels are limited to the narrower of DIB and bitmap, while the stride follows the caller's
  // width, so rows land where the caller expects them.
  int width = std::min<int>(h.biWidth, s.width);
  int height = h.biHeight > 0 ? h.biHeight : -h.biHeight;
  bool bottom_up = h.biHeight > 0;
  size_t stride = static_cast<size_t>(((h.biWidth * bpp + 31) / 32) * 4);
  h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
  if (bpp <= 8) {
    std::memcpy(reinterpret_cast<BYTE *>(info) + sizeof h, palette(bpp),
                sizeof(RGBQUAD) * static_cast<size_t>(palette_size(bpp)));
    // Zero means the full table for this depth, matching the entries just written.
    h.biClrUsed = 0;
  }
  give_back();
  // Lines are numbered from the bottom of the bitmap for a bottom-up DIB.
  UINT copied = 0;
  auto *out = static_cast<BYTE *>(bits);
  for (UINT line = start; line < start + lines && line < static_cast<UINT>(height) &&
                          line < static_cast<UINT>(s.height);
       ++line, ++copied) {
    int src_row = bottom_up ? s.height - 1 - static_cast<int>(line) : static_cast<int>(line);
    BYTE *dst = out + static_cast<size_t>(line - start) * stride;
    const uint32_t *src = s.px.data() + static_cast<size_t>(src_row) * s.width;
    switch (bpp) {
      case 32:
        // The surface already has the byte layout of a 32-bit DIB, so the row is copied as it is.
        std::memcpy(dst, src, static_cast<size_t>(width) * 4);
        break;
      case 24:
        pack_bgr(src, dst, width);
        break;
      case 8:
        for (int x = 0; x < width; ++x) dst[x] = static_cast<BYTE>(nearest_index(8, src[x]));
        break;
      case 4:
        // Pixels are ORed in, two to a byte with the left one in the high half, so the row must be
        // cleared first. This also zeroes the padding.
        std::memset(dst, 0, stride);
        for (int x = 0; x < width; ++x)
          dst[x / 2] |= static_cast<BYTE>(nearest_index(4, src[x]) << (x % 2 == 0 ? 4 : 0));
        break;
      case 1:
        // Cleared first because only white pixels set a bit; the leftmost pixel is the highest bit
        // of its byte.
        std::memset(dst, 0, stride);
        for (int x = 0; x < width; ++x)
          if (nearest_index(1, src[x])) dst[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        break;
    }
  }
  return static_cast<int>(copied);
}
