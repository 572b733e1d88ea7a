// EditEncodeBmp on a file of any content, through buffers of exactly the editor's sizes taken from
// the C heap so that the sanitizer sees any access past them. Properties: a file is used only
// when it begins with "BM", its bfSize lies between 54 and 1,500,000 and the file holds that many
// bytes; what is used gives at most 1,000,000 JPEG bytes that begin with a JPEG start marker.
#include <cstdlib>

#include "capedit/edit_encode.h"
#include "capjpeg.h"
#include "caplib_fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  static EditState s = [] {
    JpegEncStart();
    EditState made{};
    made.jpeg_buffer = static_cast<uint8_t *>(std::malloc(kEditJpegBufferSize));
    made.bmp_buffer = static_cast<uint8_t *>(std::malloc(kEditBmpBufferSize));
    return made;
  }();
  std::string path = put("picture.bmp", data, size);
  uint32_t n = EditEncodeBmp(&s, path.c_str());
  require(n <= kEditJpegBufferSize, "JPEG within its buffer");
  if (n > 0) {
    require(size >= 14 && data[0] == 'B' && data[1] == 'M', "only a BM file is used");
    uint32_t bf_size = CapLoadU32(data + 2);
    require(bf_size >= 54 && bf_size <= kEditBmpBufferSize && bf_size <= size, "bfSize within the file and buffer");
    require(n >= 2 && s.jpeg_buffer[0] == 0xFF && s.jpeg_buffer[1] == 0xD8, "a JPEG comes out");
  }
  drop(path);
  return 0;
}
