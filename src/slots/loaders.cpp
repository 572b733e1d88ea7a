// Loading pictures: BMP files into slots (BitMapSetMemry), JPEG files into slots
// (JpegFileSetMemory), a BMP file straight into a window (BitFileDisp) and a BMP file's info
// header (get_bitmapfmt). Files are opened, read and closed within the call.
#include <cstring>

#include "capjpeg.h"
#include "capsupport.h"
#include "frame/dib_draw.h"
#include "frame/page_memory.h"
#include "slots/slots.h"

namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kFileDispBufferSize = 922600;

struct BmpFileHeader {
  uint16_t type;
  uint32_t size;       // bfSize: the whole file
  uint32_t off_bits;   // bfOffBits
};

// Reads up to n bytes; returns how many arrived.
uint32_t ReadSome(HANDLE file, void *buf, uint32_t n) {
  DWORD got = 0;
  if (!ReadFile(file, buf, n, &got, nullptr)) return 0;
  return got;
}

// Reads the 14-byte file header; false unless it arrived whole and says "BM".
bool ReadBmpFileHeader(HANDLE file, BmpFileHeader *h) {
  uint8_t raw[kFileHeaderSize];
  if (ReadSome(file, raw, kFileHeaderSize) != kFileHeaderSize) return false;
  h->type = static_cast<uint16_t>(raw[0] | raw[1] << 8);
  h->size = static_cast<uint32_t>(raw[2] | raw[3] << 8 | raw[4] << 16 | static_cast<uint32_t>(raw[5]) << 24);
  h->off_bits = static_cast<uint32_t>(raw[10] | raw[11] << 8 | raw[12] << 16 | static_cast<uint32_t>(raw[13]) << 24);
  return h->type == kBmpType;
}

// The loaders' opens. BMP files open as the C runtime's fopen "rb" opens them (others may read
// and write); JPEG files and get_bitmapfmt let others write only, so that a file still held open
// by the process that writes it can be read.
HANDLE OpenBmp(const char *path) {
  if (path == nullptr) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
HANDLE OpenSharingWrite(const char *path) {
  if (path == nullptr) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs a slot loader with the tests they share: refused with 0 when the slots are not set up or
// the number is outside 0 to 6; otherwise the slot is emptied first and load(slot) runs when it
// has its picture buffer. The slot's lock is held from the emptying until the picture is whole,
// so that no store or drawing on another thread sees half a load.
template <typename Load>
int32_t InLoaderSlot(int32_t slot_no, Load load) {
  if (!SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  if (!bit_disp_state.ready) return 0;
  slot.image_size = 0;
  return slot.image != nullptr ? load(&slot) : 0;
}

// The BMP load into an emptied slot.
int32_t LoadBmp(DisplaySlot *slot, const char *bmp_file) {
  HANDLE file = OpenBmp(bmp_file);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BmpFileHeader h;
  // A packed DIB is at least its info header, and must fit the slot's picture buffer; anything
  // else leaves the slot empty.
  if (ReadBmpFileHeader(file, &h) && h.size >= kFileHeaderSize + kInfoHeaderSize &&
      h.size - kFileHeaderSize <= kSlotImageSize) {
    uint32_t n = h.size - kFileHeaderSize;
    if (ReadSome(file, slot->image, n) == n) slot->image_size = n;
  }
  CloseHandle(file);
  return 1;
}

// The JPEG load into an emptied slot.
int32_t LoadJpeg(DisplaySlot *slot, const char *jpeg_file, JpegFileInfo *info) {
  HANDLE file = OpenSharingWrite(jpeg_file);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (info != nullptr) std::memset(info, 0, sizeof *info);
  DWORD size = GetFileSize(file, nullptr);
  // A file that does not fit the slot's JPEG buffer is not read, and the slot keeps no size
  // for it: a later store would otherwise copy that many bytes out of the smaller buffer.
  if (size == INVALID_FILE_SIZE || size > kSlotJpegSize || slot->jpeg == nullptr) size = 0;
  slot->jpeg_size = size;
  if (size != 0 && ReadSome(file, slot->jpeg, size) == size) {
    int32_t n = JpegDecodeBounded(slot->jpeg, static_cast<int32_t>(size), slot->image, static_cast<int32_t>(kSlotImageSize));
    if (n > static_cast<int32_t>(kFileHeaderSize)) {
      slot->image_size = static_cast<uint32_t>(n) - kFileHeaderSize;
      std::memmove(slot->image, slot->image + kFileHeaderSize, slot->image_size);
      BITMAPINFOHEADER decoded;
      std::memcpy(&decoded, slot->image, sizeof decoded);
      if (info != nullptr) {
        info->file_size = size;
        info->width = decoded.biWidth;
        info->height = decoded.biHeight;
        info->pixel_bytes = decoded.biSizeImage;
      }
    }
  }
  CloseHandle(file);
  return 1;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL BitMapSetMemry(int32_t slot_no, const char *bmp_file) {
  return InLoaderSlot(slot_no, [&](DisplaySlot *slot) { return LoadBmp(slot, bmp_file); });
}

extern "C" int32_t CAPSUPPORT_CALL JpegFileSetMemory(int32_t slot_no, const char *jpeg_file, JpegFileInfo *info) {
  return InLoaderSlot(slot_no, [&](DisplaySlot *slot) { return LoadJpeg(slot, jpeg_file, info); });
}

extern "C" int32_t CAPSUPPORT_CALL BitFileDisp(HWND window, const char *bmp_file) {
  uint8_t *buffer = PageAlloc(kFileDispBufferSize);
  if (buffer == nullptr) return 0;
  int32_t result = 0;
  HANDLE file = OpenBmp(bmp_file);
  if (file != INVALID_HANDLE_VALUE) {
    BmpFileHeader h;
    if (ReadBmpFileHeader(file, &h) && h.size >= kFileHeaderSize + kInfoHeaderSize &&
        h.size - kFileHeaderSize <= kFileDispBufferSize) {
      uint32_t n = h.size - kFileHeaderSize;
      if (ReadSome(file, buffer, n) == n) {
        BITMAPINFOHEADER *loaded = reinterpret_cast<BITMAPINFOHEADER *>(buffer);
        loaded->biSizeImage = h.size - h.off_bits;
        result = DibWindDraw(window, buffer, n) ? 1 : 0;
      }
    }
    CloseHandle(file);
  }
  PageFree(buffer);
  return result;
}

extern "C" int32_t CAPSUPPORT_CALL get_bitmapfmt(const char *bmp_file, BITMAPINFOHEADER *header) {
  HANDLE file = OpenSharingWrite(bmp_file);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BmpFileHeader h;
  uint8_t info[kInfoHeaderSize];
  // A file too short to hold the whole info header gives 0 and leaves the caller's copy as it was.
  bool read = ReadBmpFileHeader(file, &h) && ReadSome(file, info, kInfoHeaderSize) == kInfoHeaderSize;
  CloseHandle(file);
  if (!read || header == nullptr) return 0;
  std::memcpy(header, info, kInfoHeaderSize);
  return 1;
}
