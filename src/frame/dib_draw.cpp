// DIB drawing and re-rendering: DibWindDraw, DibRender, DibRenderText.
#include "frame/dib_draw.h"

#include <cstring>

#include "frame/lifecycle.h"
#include "slots/slots.h"

namespace {

constexpr DWORD kFourccI420 = mmioFOURCC('I', '4', '2', '0');
constexpr DWORD kFourccIYUV = mmioFOURCC('I', 'Y', 'U', 'V');
constexpr int32_t kMaxSide = 16384;  // far above any picture of the system; keeps sizes in 32 bits
constexpr uint32_t kMaskBytes = 12;   // the three colour masks after a BI_BITFIELDS header

// The header of a source as DrawDibDraw is given it: the 40 bytes, and for BI_BITFIELDS the
// masks that follow them; the pixels begin right after.
struct SourceHeader {
  BITMAPINFOHEADER h;
  DWORD masks[3];
};

const uint8_t *CopySourceHeader(const void *dib, SourceHeader *copy) {
  const auto *bytes = static_cast<const uint8_t *>(dib);
  std::memset(copy, 0, sizeof *copy);
  std::memcpy(&copy->h, bytes, sizeof copy->h);
  // DrawDib finds the masks biSize bytes after the header; the copy keeps them right after its
  // 40 bytes, whatever size the picture's own header claimed.
  copy->h.biSize = sizeof copy->h;
  if (copy->h.biCompression != BI_BITFIELDS) return bytes + 40;
  std::memcpy(copy->masks, bytes + 40, kMaskBytes);
  return bytes + 40 + kMaskBytes;
}

// Output layout by the bit-depth table: planes x bits per pixel of the work bitmap choose the
// DIB's bit count and the size of its colour table.
struct OutputLayout {
  WORD bit_count;
  uint32_t table_bytes;
};

OutputLayout LayoutFor(const BITMAP &bm) {
  int p = bm.bmPlanes * bm.bmBitsPixel;
  if (p <= 1) return {1, 2 * 4};
  if (p <= 4) return {4, 16 * 4};
  if (p <= 8) return {8, 256 * 4};
  return {24, 0};
}

uint32_t OutputBytes(OutputLayout layout, int32_t width, int32_t height) {
  uint64_t stride = ((static_cast<uint64_t>(width) * layout.bit_count + 31) / 32) * 4;
  uint64_t total = 40 + layout.table_bytes + stride * static_cast<uint64_t>(height);
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

// DrawDibDraw through the given context. The library's one context keeps the state of its last
// drawing and serves one drawing at a time (Wine's crashes when two threads draw through it at
// once; capwin's refuses the second): a slot window repainting on its own thread while a store
// re-renders a YUV picture on another would lose the frame or crash. Drawings through it
// therefore take draw_lock, innermost of all locks, for the call alone.
BOOL DrawThrough(HDRAWDIB context, HDC dc, int x, int y, int width, int height, BITMAPINFOHEADER *header,
                 const uint8_t *bits) {
  const bool shared = context != nullptr && context == lib_state.DrawDibHandle;
  if (shared) EnterCriticalSection(&lib_state.draw_lock);
  BOOL drawn = DrawDibDraw(context, dc, x, y, width, height, header, const_cast<uint8_t *>(bits), 0, 0, -1, -1, 0);
  if (shared) LeaveCriticalSection(&lib_state.draw_lock);
  return drawn;
}

// The steps both renders share: a bitmap compatible with the window's DC, the source drawn onto
// it at width x height, the optional text, then GetDIBits into out. Returns the render's result.
int32_t RenderThroughGdi(HDRAWDIB context, HWND window, int32_t width, int32_t height, const void *dib, void *out,
                         uint32_t out_capacity, int32_t text_format, const char *text) {
  SourceHeader source;
  const uint8_t *source_bits = CopySourceHeader(dib, &source);
  HDC dc = GetDC(window);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  BITMAP bm{};
  GetObjectA(bitmap, sizeof bm, &bm);
  OutputLayout layout = LayoutFor(bm);
  int32_t result = 0;
  if (bitmap != nullptr && OutputBytes(layout, bm.bmWidth, bm.bmHeight) <= out_capacity) {
    HDC memory = CreateCompatibleDC(dc);
    SetMapMode(memory, GetMapMode(dc));
    HGDIOBJ earlier = SelectObject(memory, bitmap);
    // A source that no decompressor could draw leaves the bitmap as it was made: that is no
    // picture, and nothing is written to out.
    const bool drawn = DrawThrough(context, memory, 0, 0, width, height, &source.h, source_bits) != FALSE;
    if (drawn && text_format >= 0) {
      RECT r{0, 0, width, height};
      DrawTextA(memory, text, lstrlenA(text), &r, static_cast<UINT>(text_format));
    }
    SelectObject(memory, earlier);
    if (drawn) {
      // The source has been consumed: from here on out may overwrite it.
      BITMAPINFOHEADER header{};
      header.biSize = 40;
      header.biWidth = bm.bmWidth;
      header.biHeight = bm.bmHeight;
      header.biPlanes = 1;
      header.biBitCount = layout.bit_count;
      header.biCompression = BI_RGB;
      std::memcpy(out, &header, sizeof header);
      // out may lie at any address (after a 14-byte file header): the header is read back by copy.
      GetDIBits(memory, bitmap, 0, static_cast<UINT>(bm.bmHeight), static_cast<uint8_t *>(out) + 40 + layout.table_bytes,
                static_cast<BITMAPINFO *>(out), DIB_RGB_COLORS);
      std::memcpy(&header, out, sizeof header);
      result = static_cast<int32_t>(header.biSizeImage + layout.table_bytes);
    }
    DeleteDC(memory);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  ReleaseDC(window, dc);
  return result;
}

bool DibFits(const void *dib, uint32_t dib_capacity) {
  if (dib == nullptr || dib_capacity < 40) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  uint32_t needed = DibBytesNeeded(h);
  return needed != 0 && needed <= dib_capacity;
}

}  // namespace

uint32_t DibBytesNeeded(const BITMAPINFOHEADER &h) {
  int64_t w = h.biWidth, rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (w <= 0 || rows <= 0 || w > kMaxSide || rows > kMaxSide) return 0;
  const bool packed = h.biBitCount == 16 || h.biBitCount == 32;
  uint64_t pixels;
  if (h.biCompression == BI_RGB && (h.biBitCount == 24 || packed))
    pixels = static_cast<uint64_t>((w * h.biBitCount + 31) / 32 * 4 * rows);
  else if (h.biCompression == BI_BITFIELDS && packed)
    pixels = static_cast<uint64_t>((w * h.biBitCount + 31) / 32 * 4 * rows) + kMaskBytes;
  else if (h.biCompression == kFourccI420 || h.biCompression == kFourccIYUV)
    pixels = static_cast<uint64_t>(w * rows + 2 * ((w + 1) / 2) * ((rows + 1) / 2));
  else if (h.biCompression != BI_RGB && h.biSizeImage != 0) pixels = h.biSizeImage;
  else return 0;
  uint64_t total = 40 + pixels;
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

int32_t DibTextFormat(int32_t position) {
  switch (position) {
    case 1: return DT_LEFT | DT_TOP;
    case 2: return DT_SINGLELINE | DT_BOTTOM;
    case 3: return DT_RIGHT;
    case 4: return DT_SINGLELINE | DT_BOTTOM | DT_RIGHT;
    default: return -1;
  }
}

bool DibWindDraw(HWND window, const void *dib, uint32_t dib_capacity) {
  if (window == nullptr || !DibFits(dib, dib_capacity)) return false;
  SourceHeader header;
  const uint8_t *bits = CopySourceHeader(dib, &header);
  RECT r{};
  GetClientRect(window, &r);
  HDC dc = GetDC(window);
  BOOL drawn = DrawThrough(lib_state.DrawDibHandle, dc, r.left, r.top, r.right - r.left, r.bottom - r.top, &header.h, bits);
#ifdef _WIN32
  // Windows' DrawDib draws BI_BITFIELDS pictures itself; a DrawDib that looks for a
  // decompressor for them instead (Wine's) gets the GDI's own stretch, nearest-neighbour.
  if (!drawn && header.h.biCompression == BI_BITFIELDS) {
    const int mode = SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, header.h.biWidth,
                  header.h.biHeight < 0 ? -header.h.biHeight : header.h.biHeight, bits,
                  reinterpret_cast<const BITMAPINFO *>(&header), DIB_RGB_COLORS, SRCCOPY);
    if (mode != 0) SetStretchBltMode(dc, mode);
  }
#else
  (void)drawn;
#endif
  ReleaseDC(window, dc);
  return true;
}

int32_t DibRender(HWND window, const void *dib, uint32_t dib_capacity, void *out, uint32_t out_capacity) {
  if (!bit_disp_state.ready || !DibFits(dib, dib_capacity) || out == nullptr) return 0;
  EnterCriticalSection(&bit_disp_state.render_lock);
  BITMAPINFOHEADER source;
  std::memcpy(&source, dib, sizeof source);
  int32_t height = source.biHeight < 0 ? -source.biHeight : source.biHeight;
  int32_t result =
      RenderThroughGdi(lib_state.DrawDibHandle, window, source.biWidth, height, dib, out, out_capacity, -1, nullptr);
  LeaveCriticalSection(&bit_disp_state.render_lock);
  return result;
}

int32_t DibRenderText(HWND window, int32_t width, int32_t height, const void *dib, uint32_t dib_capacity, void *out,
                      uint32_t out_capacity, int32_t position, const char *text) {
  return DibRenderTextThrough(lib_state.DrawDibHandle, window, width, height, dib, dib_capacity, out, out_capacity,
                              position, text);
}

int32_t DibRenderTextThrough(HDRAWDIB context, HWND window, int32_t width, int32_t height, const void *dib,
                             uint32_t dib_capacity, void *out, uint32_t out_capacity, int32_t position,
                             const char *text) {
  if (!DibFits(dib, dib_capacity) || out == nullptr || width <= 0 || height <= 0 || width > kMaxSide ||
      height > kMaxSide)
    return 0;
  int32_t format = text != nullptr ? DibTextFormat(position) : -1;
  return RenderThroughGdi(context, window, width, height, dib, out, out_capacity, format, text);
}
