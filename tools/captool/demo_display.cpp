// captool demo, display role: one camera of the demonstration, run as its own process on one
// channel of the shared status block, as the application's display processes run. It opens the
// block, starts its heartbeat, attaches a hidden window to its slot and stores the frames of a
// synthetic camera through the slot: camera 0 as captured (JpgSetLib), camera 1 adjusted and
// camera 2 with the grid (JpgWrtLib, the slot's picture encoded afresh). Progress goes up the
// channel's queue and its selectors, the latest news into the block's status text.
#include <cstdio>
#include <fstream>
#include <string>

#include "capjpeg.h"
#include "capsupport.h"
#include "cli.h"
#include "demo.h"
#include "interrupt.h"
#include "synthetic.h"
#include "win.h"

namespace captool {
namespace {

// How long a display waits for the block to appear, and for the control heartbeat before it
// takes the control side for gone.
constexpr DWORD kOpenWaitMs = 10000;
constexpr DWORD kControlSilenceMs = 10000;

void say(int channel, const std::string &text) {
  OpenMap_WrtChr(0, 0, ("camera " + std::to_string(channel) + ": " + text).c_str());
}

bool write_file(const std::string &path, const uint8_t *bytes, size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(count));
  return static_cast<bool>(out);
}

// The camera's own treatment of each frame before it is stored.
void adjust(int channel) {
  if (channel == 1) BitMapChange(channel, 13, 12, 10, 8);  // brighter, warmer
  if (channel == 2) BitMapMeshSet(channel);
}

// Stores the slot's frame into the camera's current library: camera 0 the file as captured,
// the others the slot's picture as adjusted; 1 stored.
int32_t store(const DemoSettings &s, int channel, const std::string &stamp) {
  const std::string folder = demo_camera_folder(s);
  return channel == 0 ? JpgSetLib(folder.c_str(), channel, stamp.c_str())
                      : JpgWrtLib(folder.c_str(), channel, stamp.c_str());
}

// One frame: rendered, encoded, written as the camera's capture file, loaded into the slot,
// treated, drawn and stored. Empty when stored, else what went wrong.
std::string one_frame(const DemoSettings &s, int channel, int frame, const std::string &capture,
                      std::vector<uint8_t> &jpeg) {
  std::vector<uint8_t> bmp = synthetic_test_card_bmp(kFrameWidth, kFrameHeight, channel, frame);
  const int32_t size = JpegEncodeBounded(20, bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data(),
                                         static_cast<int32_t>(jpeg.size()));
  if (size <= 0) return "frame " + std::to_string(frame) + " did not encode";
  if (!write_file(capture, jpeg.data(), static_cast<size_t>(size))) return capture + ": cannot be written";
  JpegFileInfo info{};
  if (JpegFileSetMemory(channel, capture.c_str(), &info) != 1 || info.width != kFrameWidth)
    return capture + ": not loaded into slot " + std::to_string(channel);
  adjust(channel);
  BitMapDisplay(channel);
  if (store(s, channel, demo_time_stamp()) != 1)
    return "frame " + std::to_string(frame) + " not stored in " + demo_camera_folder(s);
  return "";
}

bool open_block(const DemoSettings &s) {
  const DWORD start = GetTickCount();
  while (Mapview_Open(s.first, s.second) != 0) {
    if (GetTickCount() - start > kOpenWaitMs) return false;
    Sleep(50);
  }
  return true;
}

// Runs the camera's frames; false when it stopped on a failure (already reported).
bool run_frames(const DemoSettings &s, int channel) {
  const std::string capture = demo_join(demo_camera_folder(s), "capture" + std::to_string(channel) + ".jpg");
  std::vector<uint8_t> jpeg(500000);
  const DWORD start = GetTickCount();
  DWORD last_control_beat = start;
  bool ok = true;
  int stored = 0;
  for (int frame = 1; frame <= s.frames; ++frame) {
    if (interrupted()) {
      say(channel, "interrupted after " + std::to_string(stored) + " frames");
      ok = false;
      break;
    }
    if (OpenMap_Recv(channel) == kStopValue) {
      say(channel, "stopped by the control side after " + std::to_string(stored) + " frames");
      break;
    }
    if (OpenMap_HelsRecv(channel) == 3) last_control_beat = GetTickCount();
    if (GetTickCount() - last_control_beat > kControlSilenceMs) {
      say(channel, "no control heartbeat for 10 s; ending");
      ok = false;
      break;
    }
    const std::string problem = one_frame(s, channel, frame, capture, jpeg);
    if (!problem.empty()) {
      say(channel, problem);
      ok = false;
      break;
    }
    ++stored;
    OpenMap_SetBin(kSelFrames, channel, stored);
    OpenMap_Send(channel, stored);
    if (frame % 10 == 0 || frame == s.frames) say(channel, "frame " + std::to_string(frame) + " stored");
    // Keep the camera's pace: frame n is due n / fps seconds after the start.
    const DWORD due = static_cast<DWORD>(static_cast<uint64_t>(frame) * 1000 / static_cast<uint64_t>(s.fps));
    const DWORD spent = GetTickCount() - start;
    if (spent < due) Sleep(due - spent);
  }
  std::remove(capture.c_str());
  return ok;
}

}  // namespace

int run_demo_display(const DemoSettings &s, int channel) {
  // Ctrl-C at the terminal reaches the displays too: each stops at its next frame.
  catch_interrupts();
  Dll_Start_Rtn();
  if (!open_block(s)) {
    Dll_End_Rtn();
    return 1;
  }
  OpenMap_SetBin(kSelState, channel, kStateRunning);
  DspHelsGo(channel);
  // The application's display window: hidden here, attached to the camera's slot.
  HWND main_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, kFrameWidth, kFrameHeight, nullptr, nullptr,
                                     nullptr, nullptr);
  HWND preview = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, kFrameWidth, kFrameHeight, nullptr, nullptr,
                                 nullptr, nullptr);
  bool ok = main_window != nullptr && preview != nullptr && BitDispInit(main_window) == 1 &&
            BitDispWindSet(channel, preview) == 1;
  if (!ok) say(channel, "the display slot cannot be set up");
  if (ok) ok = run_frames(s, channel);
  OpenMap_SetBin(kSelState, channel, ok ? kStateDone : kStateFailed);
  if (ok) say(channel, "done, " + std::to_string(OpenMap_GetBin(kSelFrames, channel)) + " frames stored");
  DspHelsEnd();
  BitDispEnd();
  if (preview != nullptr) DestroyWindow(preview);
  if (main_window != nullptr) DestroyWindow(main_window);
  Mapview_Close(0, 0);
  Dll_End_Rtn();
  if (interrupted()) return kExitInterrupted;
  return ok ? 0 : 1;
}

}  // namespace captool
