// The BMP loaders on a file of any content: BitMapSetMemry (then the slot drawn through its
// window's repaint and BitMapDisplay), BitFileDisp and get_bitmapfmt. Properties: the loaders
// return 1 once the file opened, a slot never holds more than its buffer, get_bitmapfmt copies
// the 40 bytes after the file header or leaves the caller's header untouched.
#include <cstring>

#include "caplib_fuzz_files.h"
#include "draw_fuzz_setup.h"
#include "slots/slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  const draw_fuzz::Windows &w = draw_fuzz::setup();
  std::string path = put("slot.bmp", data, size);
  require(BitMapSetMemry(0, path.c_str()) == 1, "BitMapSetMemry opens the file");
  const DisplaySlot &slot = bit_disp_state.slots[0];
  require(slot.image_size <= kSlotImageSize, "the picture fits the slot");
  bool whole = size >= 54 && data[0] == 'B' && data[1] == 'M';
  if (slot.image_size != 0) require(whole && std::memcmp(slot.image, data + 14, slot.image_size) == 0, "held as read");
  draw_fuzz::paint_and_pump(w.slot);
  require(BitMapDisplay(0) == 1, "BitMapDisplay of a set-up slot");
  int32_t shown = BitFileDisp(w.slot, path.c_str());
  require(shown == 0 || whole, "BitFileDisp draws BMP files only");
  BITMAPINFOHEADER h;
  std::memset(&h, 0x3C, sizeof h);
  int32_t got = get_bitmapfmt(path.c_str(), &h);
  require(got == (whole ? 1 : 0), "get_bitmapfmt reads BMP files of 54 bytes or more");
  if (got == 1) {
    require(std::memcmp(&h, data + 14, 40) == 0, "the header as stored");
  } else {
    BITMAPINFOHEADER fresh;
    std::memset(&fresh, 0x3C, sizeof fresh);
    require(std::memcmp(&h, &fresh, sizeof h) == 0, "the caller's header untouched");
  }
  drop(path);
  return 0;
}
