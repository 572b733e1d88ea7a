// Slot pictures to the hourly library: JpgSetLib stores the JPEG file last loaded into a slot,
// JpgWrtLib the slot's current picture encoded afresh. Both hand their bytes to the hourly
// writer under store_lock and take the slot's bytes under the slot's lock; a re-render inside
// JpgWrtLib takes render_lock within that, so the order is always store_lock, the slot's lock,
// then render_lock.
#include "slots/store.h"

#include <cstring>

#include "capjpeg.h"
#include "capsupport.h"
#include "caplib/hourly.h"
#include "frame/dib_draw.h"

namespace {

constexpr int32_t kStoreCameras = 6;  // slots 0 to 5 double as camera numbers
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr int32_t kCompressionSetting = 40;
constexpr DWORD kFourccI420 = mmioFOURCC('I', '4', '2', '0');
constexpr DWORD kFourccIYUV = mmioFOURCC('I', 'Y', 'U', 'V');

bool StorableWidth(int32_t w) { return w == 640 || w == 320 || w == 160; }
bool StorableHeight(int32_t h) { return h == 480 || h == 240 || h == 120; }

void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The packed DIB of the slot's picture placed at encode_work + 14; its size, or 0 when the
// picture gives no JPEG bytes.
uint32_t PlaceDib(const DisplaySlot &slot, uint8_t *dib) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, slot.image, sizeof h);
  if (!StorableWidth(h.biWidth) || !StorableHeight(h.biHeight)) return 0;
  if (h.biCompression == BI_RGB) {
    // Only 3-byte pixels are stored: a picture of 16 or 32 bits, or with a colour table,
    // would be encoded from bytes that are not its pixels.
    if (h.biBitCount != 24) return 0;
    std::memcpy(dib, slot.image, slot.image_size);
    return slot.image_size;
  }
  if (h.biCompression != kFourccI420 && h.biCompression != kFourccIYUV) return 0;
  int32_t result = DibRender(bit_disp_state.main_window, slot.image, slot.image_size, dib, kSlotWorkSize - kFileHeaderSize);
  if (result <= 0) return 0;
  BITMAPINFOHEADER out;
  std::memcpy(&out, dib, sizeof out);
  return out.biBitCount == 24 ? static_cast<uint32_t>(result) + kInfoHeaderSize : 0;
}

// Copies the slot's JPEG file bytes into jpeg_out; their count, 0 when the slot has none.
uint32_t CopyJpeg(int32_t slot_no) {
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  if (!bit_disp_state.ready || slot.image_size == 0 || slot.jpeg == nullptr || slot.jpeg_size == 0 ||
      slot.jpeg_size > kSlotJpegSize)
    return 0;
  std::memcpy(slot_store.jpeg_out, slot.jpeg, slot.jpeg_size);
  return slot.jpeg_size;
}

// Encodes the slot's picture into jpeg_out; the JPEG byte count, 0 when there is none.
uint32_t EncodePicture(int32_t slot_no) {
  uint32_t bmp_size = BuildEncoderImage(slot_no);
  if (bmp_size == 0) return 0;
  int32_t n = JpegEncodeBounded(kCompressionSetting, bit_disp_state.encode_work, static_cast<int32_t>(bmp_size),
                                slot_store.jpeg_out, static_cast<int32_t>(kSlotStoreOutSize));
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// The two exports' common frame: refusals, store_lock around the bytes and the append.
int32_t StoreSlot(const char *folder, int32_t slot_no, const char *text, uint32_t (*bytes_of)(int32_t)) {
  if (static_cast<uint32_t>(slot_no) >= kStoreCameras) return 0;
  EnterCriticalSection(&StoreLock());
  int32_t result = 0;
  // Without its output buffer the store cannot hold a frame's bytes: refuse rather than append
  // a record that lost them.
  if (slot_store.ready && slot_store.jpeg_out != nullptr) {
    uint32_t n = bytes_of(slot_no);
    result = JpgLibAppend(folder, slot_no, text, slot_store.jpeg_out, n);
  }
  LeaveCriticalSection(&StoreLock());
  return result;
}

}  // namespace

uint32_t BuildEncoderImage(int32_t slot_no) {
  const BitDispState &s = bit_disp_state;
  if (!SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  uint32_t dib_size = 0;
  {
    // The picture is taken whole under the slot's lock; the encoder then works on the copy alone.
    SlotHeld held(slot);
    if (s.ready && s.encode_work != nullptr && slot.image != nullptr && slot.image_size >= kInfoHeaderSize &&
        slot.image_size <= kSlotImageSize)
      dib_size = PlaceDib(slot, s.encode_work + kFileHeaderSize);
  }
  if (dib_size == 0) return 0;
  uint8_t *file_header = s.encode_work;
  uint32_t bmp_size = kFileHeaderSize + dib_size;
  PutU16(file_header, 0x4D42);  // bfType "BM"
  PutU32(file_header + 2, bmp_size);  // bfSize
  PutU16(file_header + 6, 0);  // bfReserved1
  PutU16(file_header + 8, 0);  // bfReserved2
  PutU32(file_header + 10, kFileHeaderSize + kInfoHeaderSize);  // bfOffBits: pixels follow the info header
  return bmp_size;
}

extern "C" int32_t CAPSUPPORT_CALL JpgSetLib(const char *folder, int32_t slot_no, const char *time_stamp) {
  return StoreSlot(folder, slot_no, time_stamp, CopyJpeg);
}

extern "C" int32_t CAPSUPPORT_CALL JpgWrtLib(const char *folder, int32_t slot_no, const char *time_stamp) {
  return StoreSlot(folder, slot_no, time_stamp, EncodePicture);
}
