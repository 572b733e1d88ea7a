// Two measured paths, reported (no threshold):
// - DibRender of a 640 x 480 24-bit picture (draw onto a screen-compatible bitmap and read it
//   back) against two memcpy of its pixels, the floor of one draw and one read-back;
// - DspJpgLib of record 3,600 of a 3,600-record library (the link walk, the JPEG read, the
//   decode and the draw into a pane) against one sequential read of the same 3,600 record
//   headers through the same file calls.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caplib/format.h"
#include "capsupport.h"
#include "frame/dib_draw.h"
#include "ratio_reporter.h"
#include "test_images.h"
#include "win.h"

namespace fs = std::filesystem;

namespace {

// Sets both the length of the library and the record asked for. Numbers start at 1, so record 3600
// is the last one and its lookup has to pass every header before it.
constexpr uint32_t kRecords = 3600;
constexpr uint32_t kOut = 1500054;

// Handles nothing itself: RegisterClassA needs a window procedure, and the panes are only there to
// be drawn into.
LRESULT CALLBACK pane_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

struct Setup {
  fs::path dir;
  std::vector<uint8_t> dib;  // 640 x 480, 24-bit, packed
  HWND panes[2];
  HWND text;
};

// Builds a whole library in memory, with the same JPEG in every record. CapAppendPlan turns the
// current library header into the next record's header and the library header as it stands after
// that append, so each pass depends on the one before.
std::vector<uint8_t> library_of(const test_images::Bytes &jpeg) {
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 9, 5);
  // Zero bytes hold the place of the library header, which is known only after the last append.
  std::vector<uint8_t> file(kCapHeaderSize);
  file.reserve(kCapHeaderSize + kRecords * (kCapRecordHeaderSize + jpeg.size()));
  uint8_t ts[kCapTimeStampSize];
  CapTimeStampFromLabel("2024/07/03 09:05:00", ts);
  for (uint32_t i = 0; i < kRecords; ++i) {
    CapRecordHeader r;
    CapLibHeader after;
    CapAppendPlan(h, static_cast<uint32_t>(jpeg.size()), ts, &r, &after);
    uint8_t raw[kCapRecordHeaderSize];
    CapRecordFormat(r, raw);
    file.insert(file.end(), raw, raw + kCapRecordHeaderSize);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    // Carries the state forward; without it each record would be planned as the first of an empty
    // library.
    h = after;
  }
  // Written last, over the placeholder, so that it describes all the records.
  CapHeaderFormat(h, file.data());
  return file;
}

// The static is filled on the first call only, so the library, the windows and the Init calls are
// made once and shared by the benchmarks.
const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = fs::temp_directory_path() / "draw-view-bench";
    fs::create_directories(made.dir);
    test_images::Picture p = test_images::photo(640, 480, 7);
    test_images::Bytes bmp = test_images::make_bmp(p);
    // Drops the 14-byte BMP file header, leaving the info header first and the pixels at offset
    // 40.
    made.dib.assign(bmp.begin() + 14, bmp.end());
    // Camera-like frames of 320 x 240, so that the library stays near 70 MB.
    test_images::Bytes jpeg = test_images::jpeg_of(test_images::photo(320, 240, 8), 20);
    std::vector<uint8_t> lib = library_of(jpeg);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream((made.dir / "lib.cap"), std::ios::binary)
        .write(reinterpret_cast<const char *>(lib.data()), static_cast<std::streamsize>(lib.size()));
    WNDCLASSA wc{};
    wc.lpfnWndProc = pane_proc;
    wc.lpszClassName = "BenchPane";
    RegisterClassA(&wc);
    for (HWND &w : made.panes)
      w = CreateWindowExA(0, "BenchPane", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
    made.text = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    Dll_Start_Rtn();
    BitDispInit(nullptr);
    // Takes the pane handles, so both windows must exist by now.
    JpgDispInit(made.panes[0], made.panes[1]);
    return made;
  }();
  return s;
}

void render_ours(benchmark::State &state) {
  const Setup &s = setup();
  std::vector<uint8_t> out(kOut);
  for (auto _ : state) {
    int32_t r = DibRender(nullptr, s.dib.data(), static_cast<uint32_t>(s.dib.size()), out.data(), kOut);
    // 640 x 480 x 3 = 921600. A row is 1920 bytes, already a multiple of 4, so there is no padding
    // to count.
    if (r != 921600) {
      state.SkipWithError("DibRender failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 921600);
}

void render_anchor(benchmark::State &state) {
  const Setup &s = setup();
  std::vector<uint8_t> surface(921600), out(921600);
  for (auto _ : state) {
    // Skips the 40-byte info header to copy pixels only.
    std::memcpy(surface.data(), s.dib.data() + 40, 921600);
    // Makes the compiler treat the surface as read and changed here, so it can't merge the two
    // copies into one or drop the first.
    benchmark::ClobberMemory();
    std::memcpy(out.data(), surface.data(), 921600);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 921600);
}

void view_ours(benchmark::State &state) {
  const Setup &s = setup();
  std::string folder = s.dir.string();
  for (auto _ : state) {
    if (DspJpgLib(0, folder.c_str(), "lib.cap", static_cast<int32_t>(kRecords), s.text) != 1) {
      state.SkipWithError("DspJpgLib failed");
      break;
    }
  }
}

// Opening and closing the file are timed too, once per walk.
void view_anchor(benchmark::State &state) {
  const Setup &s = setup();
  std::string path = (s.dir / "lib.cap").string();
  for (auto _ : state) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    uint8_t raw[kCapRecordHeaderSize];
    DWORD got = 0;
    ReadFile(f, raw, kCapHeaderSize, &got, nullptr);
    uint32_t offset = kCapFirstOffset, seen = 0;
    for (uint32_t i = 0; i < kRecords; ++i) {
      // Seeks from the start of the file to each header, so the JPEG bytes in between are never
      // read. The offset fits the signed 32-bit distance because the library is only about 70 MB.
      SetFilePointer(f, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
      ReadFile(f, raw, kCapRecordHeaderSize, &got, nullptr);
      CapRecordHeader r;
      CapRecordParse(raw, got, &r);
      offset = r.next_offset;
      seen = r.record_no;
    }
    CloseHandle(f);
    // Holds only if the chain of next_offset values led to the last record; a broken link or
    // failed read would otherwise pass as a fast walk.
    if (seen != kRecords) {
      state.SkipWithError("walk failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("dib_render_640x480/ours", render_ours);
  bench_support::paired("dib_render_640x480/anchor", render_anchor);
  bench_support::paired("dsp_jpg_lib_record_3600/ours", view_ours);
  bench_support::paired("dsp_jpg_lib_record_3600/anchor", view_anchor);
  int rc = bench_support::run_all(argc, argv, 0.0);
  // Comes after run_all because the timed calls work on what setup() initialised.
  Dll_End_Rtn();
  fs::remove_all(setup().dir);
  return rc;
}
