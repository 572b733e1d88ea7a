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
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "interrupt.h"
#include "libtool.h"
#include "progress_bar.h"
#include "video/avi_reader.h"
#include "win.h"

namespace captool {
namespace {

struct AviOptions {
  std::string library, video, srt;
  int32_t size_type = 0;
  int32_t fps = 10;
  int32_t stamp = 0;
  bool force = false;
};

std::string clock_text(double seconds) {
  long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The bar on stderr: redrawn in place on a terminal; elsewhere (a log, a pipe) only the last
// state, once, as a plain line.
void draw_bar(uint32_t done, uint32_t total, double elapsed, bool terminal, bool last) {
  if (!terminal && !last) return;
  const int cells = 30;
  int full = total ? static_cast<int>(static_cast<uint64_t>(done) * cells / total) : cells;
  std::string bar(full, '#');
  bar.append(cells - full, '.');
  double fps = elapsed > 0 ? done / elapsed : 0;
  std::string left = fps > 0 ? clock_text((total - done) / fps) : "-:--";
  std::fprintf(stderr, "%s[%s] %u/%u  %.1f fps  %s left%s", terminal ? "\r" : "", bar.c_str(), done, total, fps,
               left.c_str(), terminal && !last ? " " : "\n");
  std::fflush(stderr);
}

// What a reader sees of the video (frames counted as positions, empty ones included), through
// the one AVI reader, which trusts no size it has not checked.
struct VideoFacts {
  bool ok = false;
  uint32_t frames = 0, width = 0, height = 0, rate = 0, scale = 1;
  std::string codec;
};

VideoFacts read_facts(const std::string &path) {
  VideoFacts f;
  const capavi::VideoFacts v = capavi::ReadVideoFacts(path);
  if (!v.ok) return f;
  f.ok = true;
  f.frames = v.frames;
  f.width = static_cast<uint32_t>(v.width);
  f.height = static_cast<uint32_t>(v.height < 0 ? -static_cast<int64_t>(v.height) : v.height);
  f.rate = v.rate;
  f.scale = v.scale;
  const uint32_t cram = mmioFOURCC('C', 'R', 'A', 'M'), msvc = mmioFOURCC('M', 'S', 'V', 'C');
  f.codec = v.compression == cram || v.compression == msvc ? "msvideo1" : "other";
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

int avi(const AviOptions &o) {
  uint32_t total = 0;
  {
    LibFile lib;
    CapLibHeader h;
    if (!open_capture_library(o.library, true, &lib, &h)) return failure(o.library, lib.reason);
    total = h.record_count;
    close_library(&lib);
  }
  if (same_file(o.library, o.video)) return failure(o.video, "is the library itself; it was left as it was");
  if (!output_allowed(o.video, o.force)) return kExitFailure;
  if (!o.srt.empty() && same_file(o.library, o.srt)) return failure(o.srt, "is the library itself; it was left as it was");
  if (!o.srt.empty() && !output_allowed(o.srt, o.force)) return kExitFailure;
  // One pixel of bar per record (within reason), so that the bar reads back as a count.
  const int width = total < 100 ? 100 : total > 20000 ? 20000 : static_cast<int>(total);
  Dll_Start_Rtn();
  CapAviInit();
  HWND bar = make_progress_window(width);
  if (bar == nullptr) {
    CapAviEnd();
    Dll_End_Rtn();
    return failure("avi", "the progress window cannot be made (is there a display?)");
  }

  const bool terminal = is_terminal(stderr);
  std::atomic<bool> running{true};
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::thread watcher([&] {
    while (running.load()) {
      int w = progress_bar_width(bar, width);
      uint32_t done = static_cast<uint32_t>((static_cast<uint64_t>(w) * total + width - 1) / width);
      draw_bar(done, total, elapsed(), terminal, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The video is written beside its name and put in place when the conversion ends, so that an
  // interrupt leaves no half-written video under it (nor takes an earlier one away).
  const std::string part = o.video + ".part";
  catch_interrupts([part] {
    std::error_code ec;
    const bool removed = std::filesystem::remove(part, ec) && !ec;
    std::fprintf(stderr, removed ? "\ncaptool: %s: interrupted; the half-written video was removed\n"
                                 : "\ncaptool: %s: interrupted; the half-written video is left cut short\n",
                 part.c_str());
    end_interrupted();
  });
  SetLastError(ERROR_SUCCESS);
  const int32_t result = CapToAviConv(nullptr, o.library.c_str(), part.c_str(), bar, o.size_type, o.fps, o.stamp);
  const DWORD error = GetLastError();  // the converter's reason, when it leaves one
  catch_interrupts();  // from here on an interrupt only ends the command early
  const double seconds = elapsed();
  running.store(false);
  watcher.join();
  // Off a terminal the bar is one line at the end, and only for a finished conversion: a
  // failure is the one line that names the video.
  if (terminal || result == 0)
    draw_bar(static_cast<uint32_t>((static_cast<uint64_t>(progress_bar_width(bar, width)) * total + width - 1) / width),
             total, seconds, terminal, true);
  if (terminal) std::fprintf(stderr, "\n");
  DestroyWindow(bar);
  CapAviEnd();
  Dll_End_Rtn();
  {
    // What the converter wrote, also after a failure (it keeps the frames written so far).
    std::error_code ec;
    if (std::filesystem::exists(part, ec)) std::filesystem::rename(part, o.video, ec);
    if (ec) return failure(o.video, "cannot be put in place of " + part + ": " + ec.message());
  }
  if (interrupted()) {
    std::fprintf(stderr, "captool: %s: interrupted after the conversion ended; the video is whole\n", o.video.c_str());
    return kExitInterrupted;
  }

  const VideoFacts f = read_facts(o.video);
  const uint32_t frames = f.ok ? f.frames : 0;
  std::string shortfall;
  if (frames < total && (f.ok || result == 0)) {
    LibFile lib;
    CapLibHeader h;
    bool complete = true;
    if (open_capture_library(o.library, true, &lib, &h)) {
      const uint32_t whole = static_cast<uint32_t>(counted_records(lib, &complete).size());
      close_library(&lib);
      shortfall = std::to_string(frames) + " of " + std::to_string(total) + " records converted";
      if (!complete) shortfall += ": the source is cut short at record " + std::to_string(whole + 1);
    }
  }
  if (result != 0) {
    std::string reason = std::string(result_words(result)) + " (result " + std::to_string(result) + ")";
    if (error != ERROR_SUCCESS) reason += ": " + error_text(error);
    if (!shortfall.empty()) reason += "; " + shortfall;
    return failure(o.video, reason);
  }
  std::printf("%s (result %d, %.1f s)\n", result_words(result), result, seconds);
  if (f.ok)
    std::printf("%s: %s, %u x %u, %u frames at %u/%u fps\n", o.video.c_str(), f.codec.c_str(), f.width, f.height,
                f.frames, f.rate, f.scale);
  if (!o.srt.empty() && !write_srt(o.srt, o.library, static_cast<uint32_t>(o.fps)))
    return failure(o.srt, "the subtitle file cannot be written");
  if (!shortfall.empty()) return failure(o.library, shortfall);
  return kExitOk;
}


}  // namespace

Runner define_avi(CLI::App *sub) {
  auto o = std::make_shared<AviOptions>();
  sub->add_option("LIB", o->library, "the library")->required()->type_name("");
  sub->add_option("OUT.avi", o->video, "the video to write")->required()->type_name("");
  sub->add_option_function<std::string>(
         "--size", [o](const std::string &text) { o->size_type = text == "640" ? 0 : text == "320" ? 1 : 2; },
         "the frame width: 640 (640 x 480, the default), 320 or 160")
      ->check(CLI::Validator(
          [](std::string &text) {
            return text == "640" || text == "320" || text == "160" ? std::string()
                                                                    : "'" + text + "' is not 640, 320 or 160";
          },
          "", "size"))
      ->type_name("640|320|160");
  add_number(sub, "--fps", &o->fps, 1, 10, "frames a second (default 10)");
  add_number(sub, "--stamp", &o->stamp, 0, 4, "the corner of the time stamp, 1 to 4 (0, the default: none)")
      ->type_name("0..4");
  sub->add_option("--srt", o->srt, "also write the time stamps as subtitles to FILE")->type_name("FILE");
  add_force(sub, &o->force);
  return [o] { return avi(*o); };
}

}  // namespace captool
