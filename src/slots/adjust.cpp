// Colour adjustment and grid overlay of a slot's picture, in place: BitMapChange and
// BitMapMeshSet. Neither draws; the host shows the result with BitMapDisplay.
//
// Both walk only the pixel bytes that the slot holds: a header that claims more pixels than
// were loaded (a forged BMP file, say) can never make them read or write past the picture.
#include <algorithm>
#include <cstring>

#include "capsupport.h"
#include "frame/dib_draw.h"
#include "slots/adjust.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr DWORD kFourccI420 = mmioFOURCC('I', '4', '2', '0');
constexpr DWORD kFourccIYUV = mmioFOURCC('I', 'Y', 'U', 'V');

// Grid colours by index, as the bytes written (blue, green, red); -1 leaves the byte alone.
constexpr int16_t kGridColours[8][3] = {
    {0, 0, 0},      // black
    {0, 0, 255},    // red
    {0, 255, 0},    // green
    {255, 0, 0},    // blue
    {0, 255, 255},  // yellow
    {255, 255, 0},  // cyan
    {255, 0, -1},   // blue and green set, red as the picture had it
    {255, 255, 255} // white
};
constexpr int32_t kBandWidth = 5;
constexpr int32_t kRowPeriod = 20;
constexpr int32_t kColumnPeriod = 40;

BITMAPINFOHEADER HeaderOf(const uint8_t *dib) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}

// Re-renders a YUV picture into RGB through render_work and puts the result in the slot's place.
// False when there is nothing to put back: the render failed, or gave a palettised picture (a
// screen of 8 bits or fewer), which the pixel work cannot treat as 3-byte pixels.
// render_work serves every slot: render_lock (which DibRender takes again within) is held until
// the result has been copied out, so that a re-render for another slot on another thread cannot
// overwrite it half copied.
bool RenderToRgb(DisplaySlot &slot) {
  BitDispState &s = bit_disp_state;
  if (s.render_work == nullptr) return false;
  uint8_t *out = s.render_work + 14;
  EnterCriticalSection(&s.render_lock);
  int32_t result = DibRender(s.main_window, slot.image, slot.image_size, out, kSlotWorkSize - 14);
  uint32_t size = static_cast<uint32_t>(result) + kInfoHeaderSize;
  bool put = result > 0 && HeaderOf(out).biBitCount == 24 && size <= kSlotImageSize;
  if (put) {
    std::memcpy(slot.image, out, size);
    slot.image_size = size;
  }
  LeaveCriticalSection(&s.render_lock);
  return put;
}

void PaintPixel(uint8_t *p, int index) {
  for (int ch = 0; ch < 3; ++ch)
    if (kGridColours[index][ch] >= 0) p[ch] = static_cast<uint8_t>(kGridColours[index][ch]);
}

}  // namespace

bool SlotPictureForChange(DisplaySlot &slot, SlotPicture *picture) {
  if (slot.image == nullptr || slot.image_size < kInfoHeaderSize || slot.image_size > kSlotImageSize) return false;
  BITMAPINFOHEADER h = HeaderOf(slot.image);
  if (h.biBitCount < 12) return false;
  if (h.biCompression == kFourccI420 || h.biCompression == kFourccIYUV) {
    if (!RenderToRgb(slot)) return false;
    h = HeaderOf(slot.image);
  }
  if (h.biBitCount != 24 || h.biCompression != BI_RGB) return false;
  picture->pixels = slot.image + kInfoHeaderSize;
  picture->bytes = slot.image_size - kInfoHeaderSize;
  picture->width = h.biWidth;
  picture->height = h.biHeight;
  return true;
}

void PaintGrid(const SlotPicture &picture) {
  if (picture.width <= 0 || picture.height <= 0) return;
  const int64_t stride = (3 * static_cast<int64_t>(picture.width) + 3) / 4 * 4;
  // Only rows that begin inside the bytes held, and columns that fit them, can be painted: a
  // header that claims a huge picture costs no more than the bytes behind it.
  const int64_t rows_held = (picture.bytes + stride - 1) / stride, columns_held = picture.bytes / 3;
  const int64_t width = std::min<int64_t>(picture.width, columns_held);
  const int64_t height = std::min<int64_t>(picture.height, rows_held);
  // Pixels of row y that lie inside the bytes held: a row cut short is painted as far as it goes.
  auto row_pixels = [&](int64_t y) -> int64_t {
    int64_t start = y * stride;
    if (start >= picture.bytes) return 0;
    return std::min<int64_t>(width, (picture.bytes - start) / 3);
  };
  int index = 0;
  for (int64_t y = 0; y < height; y += kRowPeriod, index = (index + 1) % 8)
    for (int64_t row = y; row < y + kBandWidth && row < height; ++row) {
      uint8_t *p = picture.pixels + row * stride;
      for (int64_t x = 0, n = row_pixels(row); x < n; ++x) PaintPixel(p + 3 * x, index);
    }
  index = 0;
  for (int64_t x = 0; x < width; x += kColumnPeriod, index = (index + 1) % 8)
    for (int64_t row = 0; row < height; ++row) {
      int64_t n = row_pixels(row);
      if (n <= x) break;  // the rows above lie further out still
      uint8_t *p = picture.pixels + row * stride;
      for (int64_t column = x; column < x + kBandWidth && column < n; ++column) PaintPixel(p + 3 * column, index);
    }
}

// Changes the pixels of a picture made ready for it, values clamped already. Row by row at the
// rows' padded length, so that a width whose rows carry padding keeps its channels in place from
// the second row on; rows without padding are one run. Only the pixels held are walked, a row
// cut short as far as it goes.
static void ChangePixels(const SlotPicture &picture, uint32_t l, uint32_t r, uint32_t g, uint32_t b) {
  if (picture.width <= 0 || picture.height <= 0) return;
  const int64_t width = picture.width, stride = (3 * width + 3) / 4 * 4;
  if (stride == 3 * width) {
    int64_t count = std::min<int64_t>(width * picture.height, picture.bytes / 3);
    if (count > 0) AdjustPixels(picture.pixels, static_cast<uint32_t>(count), l, r, g, b);
    return;
  }
  for (int64_t y = 0; y < picture.height && y * stride < picture.bytes; ++y) {
    int64_t count = std::min<int64_t>(width, (picture.bytes - y * stride) / 3);
    if (count > 0) AdjustPixels(picture.pixels + y * stride, static_cast<uint32_t>(count), l, r, g, b);
  }
}

// Both exports change the picture with the slot's lock held, so that a load, a drawing or a
// store on another thread sees it before or after the change, never half changed.
extern "C" int32_t CAPSUPPORT_CALL BitMapChange(int32_t slot_no, int32_t level, int32_t red_gain, int32_t green_gain,
                                                int32_t blue_gain) {
  if (!SlotNumberValid(slot_no)) return 0;
  // Taken as unsigned: a negative value is a large one and acts as the maximum.
  auto clamp = [](int32_t v) { return static_cast<uint32_t>(v) > kAdjustMax ? kAdjustMax : static_cast<uint32_t>(v); };
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  if (!bit_disp_state.ready) return 0;
  SlotPicture picture;
  if (SlotPictureForChange(slot, &picture))
    ChangePixels(picture, clamp(level), clamp(red_gain), clamp(green_gain), clamp(blue_gain));
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitMapMeshSet(int32_t slot_no) {
  if (!SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  if (!bit_disp_state.ready) return 0;
  SlotPicture picture;
  if (SlotPictureForChange(slot, &picture)) PaintGrid(picture);
  return 1;
}
