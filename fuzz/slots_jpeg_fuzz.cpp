// JpegFileSetMemory on a file of any content, then the slot drawn. Properties: 1 once the file
// opened; the file's bytes kept whole when they fit the slot's buffer, none kept otherwise; the
// record filled exactly when a picture was decoded, which then fits the slot.
#include <cstring>

#include "caplib_fuzz_files.h"
#include "draw_fuzz_setup.h"
#include "slots/slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  const draw_fuzz::Windows &w = draw_fuzz::setup();
  std::string path = put("slot.jpg", data, size);
  JpegFileInfo info;
  std::memset(&info, 0x77, sizeof info);
  require(JpegFileSetMemory(0, path.c_str(), &info) == 1, "JpegFileSetMemory opens the file");
  const DisplaySlot &slot = bit_disp_state.slots[0];
  if (size <= kSlotJpegSize) {
    require(slot.jpeg_size == size && (size == 0 || std::memcmp(slot.jpeg, data, size) == 0), "the file kept whole");
  } else {
    require(slot.jpeg_size == 0, "a file too large is not kept");
  }
  require(slot.image_size + 14 <= kSlotImageSize, "the picture fits the slot");
  if (slot.image_size != 0) {
    require(info.file_size == size && info.width > 0 && info.height != 0, "the record filled");
  } else {
    JpegFileInfo zero{};
    require(std::memcmp(&info, &zero, sizeof info) == 0, "the record zeroed");
  }
  draw_fuzz::paint_and_pump(w.slot);
  drop(path);
  return 0;
}
