// captool avi LIB OUT.avi [--size 640|320|160] [--fps N] [--stamp 0..4] [--srt FILE]: runs
// CapToAviConv as the application does, with a progress window of its own. While the conversion
// runs on this thread, a second thread reads the bar off that window (its width in blue pixels)
// and draws it on the terminal with frames done, total, frames per second and time left. Ends
// with the result in words and the video as a reader sees it (frames, size, rate).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"
#include "progress_bar.h"
#include "win.h"

namespace captool {
namespace {

struct AviOptions {
  std::string library, video, srt;
  int32_t size_type = 0;
  int32_t fps = 10;
  int32_t stamp = 0;
};

std::string clock_text(double seconds) {
  long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

void draw_bar(uint32_t done, uint32_t total, double elapsed) {
  const int cells = 30;
  int full = total ? static_cast<int>(static_cast<uint64_t>(done) * cells / total) : cells;
  std::string bar(full, '#');
  bar.append(cells - full, '.');
  double fps = elapsed > 0 ? done / elapsed : 0;
  std::string left = fps > 0 ? clock_text((total - done) / fps) : "-:--";
  std::fprintf(stderr, "\r[%s] %u/%u  %.1f fps  %s left ", bar.c_str(), done, total, fps, left.c_str());
  std::fflush(stderr);
}

// What a reader sees of the video: frames (positions, empty ones included), size and rate,
// from the headers.
struct VideoFacts {
  bool ok = false;
  uint32_t frames = 0, width = 0, height = 0, rate = 0, scale = 1;
  std::string codec;
};

uint32_t le32(const std::vector<uint8_t> &b, std::size_t at) {
  return at + 4 <= b.size() ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24 : 0;
}

VideoFacts read_facts(const std::string &path) {
  VideoFacts f;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b(8192);
  in.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<std::size_t>(in.gcount()));
  auto tag_at = [&](std::size_t at, const char *tag) { return at + 4 <= b.size() && std::memcmp(&b[at], tag, 4) == 0; };
  if (!tag_at(0, "RIFF") || !tag_at(8, "AVI ")) return f;
  // Walk the header list's chunks (LIST strl entered) for strh and strf.
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t size = le32(b, at + 4);
    if (tag_at(at, "LIST") && (tag_at(at + 8, "hdrl") || tag_at(at + 8, "strl"))) {
      at += 12;
      continue;
    }
    if (tag_at(at, "strh")) {
      f.scale = le32(b, at + 8 + 20);
      f.rate = le32(b, at + 8 + 24);
      f.frames = le32(b, at + 8 + 32);
    } else if (tag_at(at, "strf")) {
      f.width = le32(b, at + 8 + 4);
      f.height = le32(b, at + 8 + 8);
      uint32_t fcc = le32(b, at + 8 + 16);
      f.codec = fcc == mmioFOURCC('C', 'R', 'A', 'M') || fcc == mmioFOURCC('M', 'S', 'V', 'C') ? "msvideo1"
                                                                                            : "other";
      f.ok = true;
    } else if (tag_at(at, "LIST") && tag_at(at + 8, "movi")) {
      break;
    }
    at += 8 + size + (size & 1);
  }
  return f;
}

// One subtitle per record: its position's time span and its time stamp.
bool write_srt(const std::string &path, const std::string &library, uint32_t rate) {
  LibFile lib = open_library(library);
  if (!lib.ok) return false;
  bool complete = false;
  std::vector<RecordRef> records = counted_records(lib, &complete);
  close_library(&lib);
  std::FILE *out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  auto at = [rate](uint64_t position) {
    uint64_t ms = position * 1000 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu,%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return std::string(text);
  };
  for (std::size_t d = 0; d < records.size(); ++d) {
    char stamp[kCapTimeStampSize + 1] = {};
    std::memcpy(stamp, records[d].header.time_stamp, kCapTimeStampSize);
    std::fprintf(out, "%zu\n%s --> %s\n%s\n\n", d + 1, at(d).c_str(), at(d + 1).c_str(), stamp);
  }
  return std::fclose(out) == 0;
}

const char *result_words(int32_t result) {
  switch (result) {
    case 0: return "converted: every record was read";
    case 2: return "not converted: the library cannot be opened";
    default: return "stopped: the video could not be made or written whole, or the library is cut short";
  }
}

}  // namespace

int run_avi(const Args &args) {
  const Command &self = command_named("avi");
  AviOptions o;
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    int32_t v = 0;
    bool has_value = i + 1 < args.size();
    if (a == "--size") {
      if (!has_value || !parse_number(args[i + 1], 160, 640, &v) || (v != 640 && v != 320 && v != 160))
        return usage_error(self, "--size takes 640, 320 or 160");
      o.size_type = v == 640 ? 0 : v == 320 ? 1 : 2;
      ++i;
    } else if (a == "--fps") {
      if (!has_value || !parse_number(args[i + 1], 1, 10, &v)) return usage_error(self, "--fps takes 1 to 10");
      o.fps = v;
      ++i;
    } else if (a == "--stamp") {
      if (!has_value || !parse_number(args[i + 1], 0, 4, &v)) return usage_error(self, "--stamp takes 0 to 4");
      o.stamp = v;
      ++i;
    } else if (a == "--srt") {
      if (!has_value) return usage_error(self, "--srt needs a file");
      o.srt = args[++i];
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return usage_error(self, "expected LIB OUT.avi");
  o.library = plain[0];
  o.video = plain[1];

  uint32_t total = 0;
  {
    LibFile lib = open_library(o.library);
    if (!lib.ok) return failure(o.library, lib.reason);
    CapLibHeader h;
    if (read_header(lib, &h)) total = h.record_count;
    close_library(&lib);
  }
  // One pixel of bar per record (within reason), so that the bar reads back as a count.
  const int width = total < 100 ? 100 : total > 20000 ? 20000 : static_cast<int>(total);
  Dll_Start_Rtn();
  CapAviInit();
  HWND bar = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width, 1, nullptr, nullptr, nullptr, nullptr);
  if (bar == nullptr) {
    CapAviEnd();
    Dll_End_Rtn();
    return failure("avi", "the progress window cannot be made (is there a display?)");
  }
  HDC dc = GetDC(bar);
  RECT all = {0, 0, width, 1};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  ReleaseDC(bar, dc);

  std::atomic<bool> running{true};
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::thread watcher([&] {
    while (running.load()) {
      int w = progress_bar_width(bar, width);
      uint32_t done = static_cast<uint32_t>((static_cast<uint64_t>(w) * total + width - 1) / width);
      draw_bar(done, total, elapsed());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const int32_t result = CapToAviConv(nullptr, o.library.c_str(), o.video.c_str(), bar, o.size_type, o.fps, o.stamp);
  const double seconds = elapsed();
  running.store(false);
  watcher.join();
  draw_bar(static_cast<uint32_t>((static_cast<uint64_t>(progress_bar_width(bar, width)) * total + width - 1) / width), total,
           seconds);
  std::fprintf(stderr, "\n");
  DestroyWindow(bar);
  CapAviEnd();
  Dll_End_Rtn();

  std::printf("%s (result %d, %.1f s)\n", result_words(result), result, seconds);
  VideoFacts f = read_facts(o.video);
  if (f.ok)
    std::printf("%s: %s, %u x %u, %u frames at %u/%u fps\n", o.video.c_str(), f.codec.c_str(), f.width, f.height,
                f.frames, f.rate, f.scale);
  if (!o.srt.empty() && !write_srt(o.srt, o.library, static_cast<uint32_t>(o.fps)))
    return failure(o.srt, "the subtitle file cannot be written");
  return result == 0 ? kExitOk : kExitFailure;
}

}  // namespace captool
