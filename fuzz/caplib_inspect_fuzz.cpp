// DspJpgInf and DspLibInf on a file of any content: 1 with the record count as stored, or 0 with
// the caller's record untouched, and never a write outside the record.
#include <cstring>

#include "capsupport.h"
#include "caplib/format.h"
#include "caplib_fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  std::string path = put("CAPJPGLIB7.cap", data, size);
  std::string folder = scratch().string();
  for (int camera_call = 0; camera_call < 2; ++camera_call) {
    CapLibInfo info;
    std::memset(&info, 0x5A, sizeof info);
    int32_t result = camera_call ? DspLibInf(folder.c_str(), 7, &info)
                                 : DspJpgInf(folder.c_str(), "CAPJPGLIB7.cap", &info);
    CapLibHeader h;
    bool has_header = CapHeaderParse(data, size, &h);
    require(result == (has_header ? 1 : 0), "result follows the header's presence");
    if (result == 1) {
      require(info.record_count == static_cast<int32_t>(h.record_count), "record_count as stored");
      require(info.name_length == 14 && std::strcmp(info.name, "CAPJPGLIB7.cap") == 0, "name");
    } else {
      CapLibInfo fresh;
      std::memset(&fresh, 0x5A, sizeof fresh);
      require(std::memcmp(&fresh, &info, sizeof info) == 0, "record untouched");
    }
  }
  drop(path);
  return 0;
}
