// BitMapChange, BitMapMeshSet and the encoder image of JpgWrtLib on a slot loaded from a BMP
// file of any content (the header may claim any size, bit count or compression). Input: five
// bytes (level, red, green and blue gain, which of the operations), then the file. Properties:
// both operations accept the slot, neither writes past the picture bytes the slot holds, and
// the encoder image fits encode_work and its file header gives its size and bfOffBits 54.
#include <algorithm>
#include <cstring>
#include <vector>

#include "caplib_fuzz_files.h"
#include "capjpeg.h"
#include "draw_fuzz_setup.h"
#include "slots/slots.h"
#include "slots/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  if (size < 5) return 0;
  draw_fuzz::setup();
  std::string path = put("adjust.bmp", data + 5, size - 5);
  DisplaySlot &slot = bit_disp_state.slots[1];
  require(BitMapSetMemry(1, path.c_str()) == 1, "BitMapSetMemry opens the file");
  // What lies behind the picture must stay as it is (a file cut short leaves its bytes there).
  static std::vector<uint8_t> behind;
  behind.assign(slot.image + slot.image_size, slot.image + std::min<size_t>(kSlotImageSize, slot.image_size + 65536));
  BITMAPINFOHEADER h{};
  if (slot.image_size >= 40) std::memcpy(&h, slot.image, 40);
  bool yuv = slot.image_size >= 40 && h.biCompression != BI_RGB;
  // Gains and level come as bytes: every value above 20 acts as 20, negative ones too.
  int32_t level = static_cast<int8_t>(data[0]), red = static_cast<int8_t>(data[1]),
          green = static_cast<int8_t>(data[2]), blue = static_cast<int8_t>(data[3]);
  if (data[4] & 1) require(BitMapChange(1, level, red, green, blue) == 1, "BitMapChange accepts the slot");
  if (data[4] & 2) require(BitMapMeshSet(1) == 1, "BitMapMeshSet accepts the slot");
  require(slot.image_size <= kSlotImageSize, "the picture fits the slot");
  if (!yuv) require(std::memcmp(slot.image + slot.image_size, behind.data(), behind.size()) == 0, "nothing written past the picture");
  uint32_t bmp = BuildEncoderImage(1);
  require(bmp <= kSlotWorkSize, "the encoder image fits encode_work");
  if (bmp != 0) {
    const uint8_t *e = bit_disp_state.encode_work;
    uint32_t bf_size, off_bits;
    std::memcpy(&bf_size, e + 2, 4);
    std::memcpy(&off_bits, e + 10, 4);
    require(e[0] == 'B' && e[1] == 'M' && bf_size == bmp && off_bits == 54, "the file header");
    static std::vector<uint8_t> out(kSlotStoreOutSize);
    JpegEncodeBounded(40, e, static_cast<int32_t>(bmp), out.data(), static_cast<int32_t>(out.size()));
  }
  drop(path);
  return 0;
}
