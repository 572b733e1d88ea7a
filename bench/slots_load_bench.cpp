// JpegFileSetMemory of a camera-like 640 x 480 JPEG file (open, read, decode into the slot, move
// the picture to the start of the slot) against the codec's bounded decode of the same bytes
// from memory alone. Required: ratio >= 0.9.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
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
  std::string path;
  test_images::Bytes jpeg;
};

// The function-local static builds the JPEG, the folder and the slot state once, on the first
// call, and both benchmarks and main then share it.
const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = fs::temp_directory_path() / "slots-load-bench";
    fs::create_directories(made.dir);
    made.jpeg = test_images::jpeg_of(test_images::photo(640, 480, 42), 15);
    made.path = (made.dir / "frame.jpg").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a benchmark opens it.
    std::ofstream(made.path, std::ios::binary)
        .write(reinterpret_cast<const char *>(made.jpeg.data()), static_cast<std::streamsize>(made.jpeg.size()));
    // Both benchmarks call setup() ahead of their loops, so these two start-up calls come before
    // the first load and stay out of the timing.
    Dll_Start_Rtn();
    BitDispInit(nullptr);
    return made;
  }();
  return s;
}

void load_ours(benchmark::State &state) {
  const Setup &s = setup();
  for (auto _ : state) {
    JpegFileInfo info;
    // Checking the reported width as well as the return value keeps a load that gave no picture
    // from counting as a fast one.
    if (JpegFileSetMemory(0, s.path.c_str(), &info) != 1 || info.width != 640) {
      state.SkipWithError("JpegFileSetMemory failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void load_anchor(benchmark::State &state) {
  const Setup &s = setup();
  // Allocated once outside the loop, so the anchor's time holds the decode alone.
  std::vector<uint8_t> out(kSlotImageSize);
  for (auto _ : state) {
    int32_t n = JpegDecodeBounded(s.jpeg.data(), static_cast<int32_t>(s.jpeg.size()), out.data(),
                                  static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("jpeg_file_set_memory_640x480/ours", load_ours);
  bench_support::paired("jpeg_file_set_memory_640x480/anchor", load_anchor);
  int rc = bench_support::run_all(argc, argv, 0.9);
  Dll_End_Rtn();
  fs::remove_all(setup().dir);
  return rc;
}
