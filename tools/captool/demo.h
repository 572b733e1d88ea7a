// captool demo: the whole system on synthetic cameras. The control side (demo_control.cpp)
// starts display processes (demo_display.cpp, the same captool in a hidden role) that store
// frames through the display slots; the later steps (demo_steps.cpp) merge, edit, view and
// export what they stored; cmd_demo.cpp runs the steps and prints the summary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace captool {

struct DemoSettings {
  std::string dir;          // the output folder, absolute
  int cameras = 3;          // display processes, one per camera and channel (1 to 5)
  int frames = 100;         // frames each camera stores
  int fps = 25;             // frames per second each camera produces
  int32_t first = 0;        // the numbers that name the shared status block and the marker
  int32_t second = 0;
  bool plain = false;       // no terminal redraw: the live table is printed as new lines
};

// Values a display keeps in its channel's selectors.
constexpr int32_t kSelFrames = 2;  // frames stored so far
constexpr int32_t kSelState = 3;   // one of DisplayState
enum DisplayState : int32_t { kStateNone = 0, kStateRunning = 1, kStateDone = 2, kStateFailed = 3 };
// Sent down a channel by the control side: stop storing and end.
constexpr int32_t kStopValue = 9;

constexpr int kFrameWidth = 320, kFrameHeight = 240;

// The folder in DIR where the cameras' hourly libraries are kept.
std::string demo_camera_folder(const DemoSettings &s);
// Joins a folder and a name with the platform's separator.
std::string demo_join(const std::string &folder, const std::string &name);
// The current local time as "YYYY/MM/DD hh:mm:ss", the time-stamp form of the libraries.
std::string demo_time_stamp();

// The display role: runs one camera on channel; the process's exit status.
int run_demo_display(const DemoSettings &s, int channel);

// What each camera reached, as the control side last saw it.
struct CameraReport {
  int32_t frames = 0;
  int32_t state = kStateNone;
};
// The control side's part: block, heartbeat, marker and clock set up by the caller; starts the
// displays, shows the live table until each is done (or fails or times out). False with *why
// when no display could be started.
bool demo_run_cameras(const DemoSettings &s, std::vector<CameraReport> *reports, std::string *why);

// One step's outcome: ok false when it failed; note says what it made, or what went wrong.
struct StepResult {
  bool ok = true;
  std::string note;
};
StepResult demo_merge(const DemoSettings &s);
StepResult demo_edit(const DemoSettings &s);
StepResult demo_panes(const DemoSettings &s);
StepResult demo_avi(const DemoSettings &s);
StepResult demo_drives(const DemoSettings &s);

// Names of the files the steps make in DIR.
constexpr const char *kMergedName = "all-cameras.cap";
constexpr const char *kEditedName = "edited.cap";
constexpr const char *kTitleName = "title.bmp";
constexpr const char *kFirstPng = "first-record.png";
constexpr const char *kLastPng = "last-record.png";
constexpr const char *kAviName = "edited.avi";
constexpr const char *kDrivesName = "drives.txt";

// The program to start for a display: this captool.
const std::string &demo_program();

}  // namespace captool
