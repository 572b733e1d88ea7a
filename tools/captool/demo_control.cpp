// captool demo, control side: starts one display process per camera with ProcExec and shows a
// live table of the shared status block until every display is done: frames stored per camera
// (from the channel's queue and selectors), the age of its last heartbeat, its state, the
// block's status text and the elapsed time of clock 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capsupport.h"
#include "demo.h"
#include "interrupt.h"
#include "win.h"

namespace captool {
namespace {

constexpr DWORD kRefreshMs = 250;
constexpr DWORD kStartWaitMs = 15000;  // a display not running by then did not start
constexpr DWORD kRunLimitMs = 50000;   // displays still running then are told to stop
constexpr DWORD kStopWaitMs = 5000;    // after an interrupt: how long the displays get to stop

struct CameraView {
  CameraReport report;
  DWORD last_beat = 0;  // tick of the last heartbeat received; 0 none yet
  bool started = false;
};

// One argument in quotes as the Windows command-line rules read it back: backslashes are
// literal except before a quote, where each must be doubled (a folder "C:\out\" would otherwise
// swallow its closing quote), and a quote inside is escaped.
std::string quoted(const std::string &arg) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

std::string display_command(const DemoSettings &s, int channel) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " --display %d --block %d,%d --frames %d --fps %d ", channel,
                static_cast<int>(s.first), static_cast<int>(s.second), s.frames, s.fps);
  return quoted(demo_program()) + " demo" + numbers + quoted(s.dir);
}

const char *state_name(int32_t state) {
  switch (state) {
    case kStateRunning: return "running";
    case kStateDone: return "done";
    case kStateFailed: return "failed";
    default: return "starting";
  }
}

std::string window_text(HWND window) {
  char text[300] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Prints the table; returns the number of lines printed.
int print_table(const DemoSettings &s, const std::vector<CameraView> &views, DWORD now, HWND status_window,
                HWND clock_window) {
  std::printf("  camera  frames      last heartbeat  state\n");
  for (size_t i = 0; i < views.size(); ++i) {
    char beat[32] = "none yet";
    if (views[i].last_beat != 0) std::snprintf(beat, sizeof beat, "%.1f s ago", (now - views[i].last_beat) / 1000.0);
    std::printf("  %6zu  %6d/%-4d  %14s  %-8s\n", i, static_cast<int>(views[i].report.frames), s.frames, beat,
                state_name(views[i].report.state));
  }
  Mapview_GetChr(0, 0, status_window);
  Date_Now(0, clock_window);
  std::printf("  status: %-60.60s\n  elapsed: %s\n", window_text(status_window).c_str(),
              window_text(clock_window).c_str());
  std::fflush(stdout);
  return static_cast<int>(views.size()) + 3;
}

// Reads each channel: the newest progress value, the newest heartbeat, the state selector.
void poll(std::vector<CameraView> &views, DWORD now) {
  for (size_t i = 0; i < views.size(); ++i) {
    const int32_t channel = static_cast<int32_t>(i);
    const int32_t progress = Mapview_Recv(channel);
    if (progress > 0) views[i].report.frames = progress;
    if (Mapview_HelsRecv(channel) == 3) views[i].last_beat = now;
    const int32_t frames = Mapview_GetBin(kSelFrames, channel);
    if (frames > views[i].report.frames) views[i].report.frames = frames;
    views[i].report.state = Mapview_GetBin(kSelState, channel);
  }
}

bool all_ended(const std::vector<CameraView> &views) {
  for (const auto &v : views)
    if (v.started && v.report.state != kStateDone && v.report.state != kStateFailed) return false;
  return true;
}

}  // namespace

bool demo_run_cameras(const DemoSettings &s, std::vector<CameraReport> *reports, std::string *why) {
  std::vector<CameraView> views(static_cast<size_t>(s.cameras));
  int started = 0;
  for (int channel = 0; channel < s.cameras; ++channel) {
    const std::string command = display_command(s, channel);
    views[static_cast<size_t>(channel)].started = ProcExec(command.c_str()) == 1;
    if (views[static_cast<size_t>(channel)].started) ++started;
    else std::printf("  camera %d: the display process could not be started (%s)\n", channel, command.c_str());
  }
  if (started == 0) {
    *why = "no display process could be started";
    return false;
  }
  HWND status_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 400, 20, nullptr, nullptr, nullptr, nullptr);
  HWND clock_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  const DWORD start = GetTickCount();
  DWORD last_plain = 0;
  int lines = 0;
  bool stop_sent = false;
  DWORD interrupt_tick = 0;
  for (;;) {
    const DWORD now = GetTickCount();
    // An interrupt stops the cameras the way the run limit does; a display that does not answer
    // in time ends by itself once the control heartbeat stops.
    if (interrupted() && interrupt_tick == 0) {
      interrupt_tick = now == 0 ? 1 : now;
      for (int channel = 0; channel < s.cameras; ++channel) Mapview_Send(channel, kStopValue);
      stop_sent = true;
    }
    poll(views, now);
    for (auto &v : views)  // a display that never opened the block will not come
      if (v.started && v.report.state == kStateNone && now - start > kStartWaitMs) {
        v.report.state = kStateFailed;
        v.started = false;
      }
    if (!stop_sent && now - start > kRunLimitMs) {
      for (int channel = 0; channel < s.cameras; ++channel) Mapview_Send(channel, kStopValue);
      stop_sent = true;
    }
    const bool ended = all_ended(views);
    if (!s.plain) {
      if (lines > 0) std::printf("\x1b[%dA", lines);  // back to the table's first line
      lines = print_table(s, views, now, status_window, clock_window);
    } else if (ended || last_plain == 0 || now - last_plain >= 2000) {
      lines = print_table(s, views, now, status_window, clock_window);
      last_plain = now;
    }
    if (ended || (interrupt_tick != 0 && now - interrupt_tick > kStopWaitMs)) break;
    Sleep(kRefreshMs);
  }
  DestroyWindow(clock_window);
  DestroyWindow(status_window);
  reports->clear();
  for (const auto &v : views) reports->push_back(v.report);
  return true;
}

}  // namespace captool
