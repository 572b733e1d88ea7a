// JpgWrtLib of a camera-like 640 x 480 slot picture (BMP image built in encode_work, encoded at
// setting 40, appended to the camera's current library) against the codec's bounded encode of
// the same BMP image from memory alone. Required: ratio >= 0.8.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capjpeg.h"
#include "capsupport.h"
#include "ratio_reporter.h"
#include "slots/slots.h"
#include "test_images.h"

namespace fs = std::filesystem;

namespace {

struct Setup {
  fs::path dir;
  std::string folder;
  std::vector<uint8_t> bmp;  // the BMP file image the encoder is given
};

const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = fs::temp_directory_path() / "slots-store-bench";
    fs::remove_all(made.dir);
    fs::create_directories(made.dir);
    made.folder = made.dir.string();
    test_images::Picture p = test_images::photo(640, 480, 42);
    made.bmp = test_images::make_bmp(p);
    Dll_Start_Rtn();
    BitDispInit(nullptr);
    DisplaySlot &slot = bit_disp_state.slots[0];
    slot.image_size = static_cast<uint32_t>(made.bmp.size() - 14);
    std::memcpy(slot.image, made.bmp.data() + 14, slot.image_size);
    return made;
  }();
  return s;
}

void store_ours(benchmark::State &state) {
  const Setup &s = setup();
  for (auto _ : state) {
    if (JpgWrtLib(s.folder.c_str(), 0, "2024/07/03 10:15:00") != 1) {
      state.SkipWithError("JpgWrtLib failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void store_anchor(benchmark::State &state) {
  const Setup &s = setup();
  std::vector<uint8_t> out(kSlotStoreOutSize);
  for (auto _ : state) {
    int32_t n = JpegEncodeBounded(40, s.bmp.data(), static_cast<int32_t>(s.bmp.size()), out.data(),
                                  static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("jpgwrtlib_640x480/ours", store_ours);
  bench_support::paired("jpgwrtlib_640x480/anchor", store_anchor);
  int rc = bench_support::run_all(argc, argv, 0.8);
  Dll_End_Rtn();
  fs::remove_all(setup().dir);
  return rc;
}
