// DrawDib contexts and DrawDibDraw. A context is a small record; drawing converts the source
// (24-bit; 16- or 32-bit, BI_RGB or BI_BITFIELDS; I420/IYUV) to 0x00RRGGBB and stretches it
// nearest-neighbour onto the device context's surface.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "capwin/vfw.h"
#include "gdi/gdi_internal.h"
#include "vfw/yuv_rgb.h"

namespace {
struct DrawDibContext {
  unsigned magic;  // kDrawDibMagic while open, so that a stale or foreign handle is refused
  std::atomic<int> drawing{0};  // drawings under way through this context
};
constexpr unsigned kDrawDibMagic = 0x44444942u;  // "DDIB"
std::atomic<int> open_count{0};
std::atomic<int> overlaps{0};

// Marks a context busy for one drawing; the drawing that finds it busy already is refused.
class ContextUse {
 public:
  explicit ContextUse(DrawDibContext &ctx) : ctx_(ctx), alone_(ctx.drawing.fetch_add(1) == 0) {
    if (!alone_) overlaps.fetch_add(1);
  }
  ~ContextUse() { ctx_.drawing.fetch_sub(1); }
  bool alone() const { return alone_; }

 private:
  DrawDibContext &ctx_;
  bool alone_;
};
}  // namespace

HDRAWDIB WINAPI DrawDibOpen(void) {
  auto *ctx = new (std::nothrow) DrawDibContext{kDrawDibMagic};
  if (ctx == nullptr) return nullptr;
  open_count.fetch_add(1);
  return reinterpret_cast<HDRAWDIB>(ctx);
}

BOOL WINAPI DrawDibClose(HDRAWDIB hdd) {
  auto *ctx = reinterpret_cast<DrawDibContext *>(hdd);
  if (ctx == nullptr || ctx->magic != kDrawDibMagic) return FALSE;
  ctx->magic = 0;
  delete ctx;
  open_count.fetch_sub(1);
  return TRUE;
}

int capwin_test_drawdib_open_count(void) { return open_count.load(); }

int capwin_test_drawdib_overlaps(void) { return overlaps.load(); }

namespace {

constexpr DWORD kI420 = mmioFOURCC('I', '4', '2', '0');
constexpr DWORD kIYUV = mmioFOURCC('I', 'Y', 'U', 'V');
constexpr int kMaxSide = 1 << 15;

using capwin::yuv_to_rgb;

// One colour channel of a 16- or 32-bit pixel: where its mask lies and how many bits it has.
struct Channel {
  int shift = 0, bits = 0;
  uint32_t mask = 0;
};

Channel channel_of(uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1u) == 0) ++c.shift;
  while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1u) != 0) ++c.bits;
  return c;
}

// The channel's value widened to 8 bits by repeating its top bits (5-bit 31 gives 255).
inline uint32_t widen(const Channel &c, uint32_t pixel) {
  if (c.bits == 0) return 0;
  uint32_t v = (pixel & c.mask) >> c.shift;
  if (c.bits >= 8) return (v >> (c.bits - 8)) & 0xFF;
  uint32_t out = 0;
  for (int have = 0; have < 8; have += c.bits) out = (out << c.bits) | v;
  return (out >> ((8 + c.bits - 1) / c.bits * c.bits - 8)) & 0xFF;
}

// The layout of a 16- or 32-bit source: BI_RGB (16 bits: 5-5-5; 32 bits: 8-8-8 with an unused
// top byte) or BI_BITFIELDS with the three masks after the header.
struct PackedLayout {
  bool ok = false;
  int bytes = 0;  // per pixel
  Channel red, green, blue;
};

PackedLayout packed_layout(const BITMAPINFOHEADER *h) {
  PackedLayout l;
  if (h->biBitCount != 16 && h->biBitCount != 32) return l;
  uint32_t r, g, b;
  if (h->biCompression == BI_RGB) {
    if (h->biBitCount == 16) r = 0x7C00, g = 0x03E0, b = 0x001F;
    else r = 0xFF0000, g = 0x00FF00, b = 0x0000FF;
  } else if (h->biCompression == BI_BITFIELDS) {
    const auto *masks = reinterpret_cast<const uint8_t *>(h) + h->biSize;
    std::memcpy(&r, masks, 4);
    std::memcpy(&g, masks + 4, 4);
    std::memcpy(&b, masks + 8, 4);
    if (h->biBitCount == 16 && ((r | g | b) >> 16) != 0) return l;
  } else {
    return l;
  }
  l.ok = true;
  l.bytes = h->biBitCount / 8;
  l.red = channel_of(r);
  l.green = channel_of(g);
  l.blue = channel_of(b);
  return l;
}

inline uint32_t packed_to_rgb(const PackedLayout &l, const BYTE *p) {
  uint32_t v = l.bytes == 2 ? static_cast<uint32_t>(p[0] | p[1] << 8)
                            : static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  return (widen(l.red, v) << 16) | (widen(l.green, v) << 8) | widen(l.blue, v);
}

}  // namespace

BOOL WINAPI DrawDibDraw(HDRAWDIB hdd, HDC hdc, int x_dst, int y_dst, int dx_dst, int dy_dst,
                        LPBITMAPINFOHEADER header, LPVOID bits, int x_src, int y_src, int dx_src, int dy_src,
                        UINT flags) {
  auto *ctx = reinterpret_cast<DrawDibContext *>(hdd);
  if (ctx == nullptr || ctx->magic != kDrawDibMagic || header == nullptr || bits == nullptr) return FALSE;
  const ContextUse use(*ctx);
  if (!use.alone()) return FALSE;
  const int width = header->biWidth;
  const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return FALSE;
  const bool rgb = header->biCompression == BI_RGB && header->biBitCount == 24;
  const bool yuv = header->biCompression == kI420 || header->biCompression == kIYUV;
  const PackedLayout packed = rgb || yuv ? PackedLayout{} : packed_layout(header);
  if (!rgb && !yuv && !packed.ok) return FALSE;
  if (dx_src == -1) dx_src = width;
  if (dy_src == -1) dy_src = height;
  if (dx_dst == -1) dx_dst = dx_src;
  if (dy_dst == -1) dy_dst = dy_src;
  if (dx_src <= 0 || dy_src <= 0) return FALSE;

  std::lock_guard<std::recursive_mutex> guard(capwin_gdi::gdi_lock());
  capwin_gdi::DcState *dc = capwin_gdi::find_dc(hdc);
  if (dc == nullptr) return FALSE;
  capwin_gdi::Surface &s = *dc->target;
  if (dx_dst <= 0 || dy_dst <= 0) return TRUE;
  const int left = std::max(x_dst, 0), right = std::min<long long>(static_cast<long long>(x_dst) + dx_dst, s.width);
  const int top = std::max(y_dst, 0), bottom = std::min<long long>(static_cast<long long>(y_dst) + dy_dst, s.height);
  if (left >= right || top >= bottom) return TRUE;

  // Source column of every destination column; -1 where it falls outside the source.
  std::vector<int> column(static_cast<size_t>(right - left));
  for (int x = left; x < right; ++x) {
    long long sx = x_src + static_cast<long long>(x - x_dst) * dx_src / dx_dst;
    column[static_cast<size_t>(x - left)] = sx >= 0 && sx < width ? static_cast<int>(sx) : -1;
  }
  // Columns that map one to one onto consecutive source columns take the fast row copy.
  const bool contiguous = column.front() >= 0 && column.back() == column.front() + static_cast<int>(column.size()) - 1;
  const auto *src = static_cast<const BYTE *>(bits);
  const size_t rgb_stride = static_cast<size_t>(((width * 24 + 31) / 32) * 4);
  const size_t packed_stride = static_cast<size_t>(((width * packed.bytes * 8 + 31) / 32) * 4);
  const size_t chroma_width = static_cast<size_t>((width + 1) / 2);
  const BYTE *u_plane = src + static_cast<size_t>(width) * height;
  const BYTE *v_plane = u_plane + chroma_width * static_cast<size_t>((height + 1) / 2);
  // RGB sources are stored bottom-up unless the height is negative; YUV ones always top-down.
  const bool bottom_up = !yuv && header->biHeight > 0;
  const bool exact = s.bpp == 32 || s.bpp == 24;

  for (int y = top; y < bottom; ++y) {
    long long sy = y_src + static_cast<long long>(y - y_dst) * dy_src / dy_dst;
    if (sy < 0 || sy >= height) continue;
    uint32_t *out = s.px.data() + static_cast<size_t>(y) * s.width + left;
    if (rgb && contiguous) {
      const BYTE *row = src + rgb_stride * static_cast<size_t>(bottom_up ? height - 1 - sy : sy);
      capwin_gdi::unpack_bgr(row + 3 * static_cast<size_t>(column[0]), out, static_cast<int>(column.size()));
    } else if (rgb) {
      const BYTE *row = src + rgb_stride * static_cast<size_t>(bottom_up ? height - 1 - sy : sy);
      for (size_t i = 0; i < column.size(); ++i) {
        int sx = column[i];
        if (sx < 0) continue;
        const BYTE *p = row + 3 * static_cast<size_t>(sx);
        out[i] = (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
      }
    } else if (packed.ok) {
      const BYTE *row = src + packed_stride * static_cast<size_t>(bottom_up ? height - 1 - sy : sy);
      for (size_t i = 0; i < column.size(); ++i) {
        int sx = column[i];
        if (sx >= 0) out[i] = packed_to_rgb(packed, row + static_cast<size_t>(packed.bytes) * static_cast<size_t>(sx));
      }
    } else {
      const BYTE *y_row = src + static_cast<size_t>(width) * static_cast<size_t>(sy);
      const BYTE *u_row = u_plane + chroma_width * static_cast<size_t>(sy / 2);
      const BYTE *v_row = v_plane + chroma_width * static_cast<size_t>(sy / 2);
      for (size_t i = 0; i < column.size(); ++i) {
        int sx = column[i];
        if (sx < 0) continue;
        out[i] = yuv_to_rgb(y_row[sx], u_row[sx / 2], v_row[sx / 2]);
      }
    }
    if (!exact)
      for (size_t i = 0; i < column.size(); ++i) out[i] = capwin_gdi::reduce(s.bpp, out[i]);
  }
  return TRUE;
}
