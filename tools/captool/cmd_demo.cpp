// captool demo [DIR]: the library end to end, as the application runs it. The control side
// starts the library, marks the instance, creates the shared status block, starts its
// heartbeat and a clock, and starts one display process per camera; the displays store frames
// of synthetic cameras through the display slots into hourly libraries. Then the cameras'
// libraries are merged, edited, shown in the viewer's panes (saved as PNGs), exported to AVI,
// the drive report is written and the library shut down. Ends with every file made and the time
// of each step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "demo.h"
#include "interrupt.h"
#include "win.h"

namespace captool {
namespace {

namespace fs = std::filesystem;

// The numbers of the status block and the marker: a fixed first number and one taken from the
// process id, so that two demonstrations at once do not meet in one block.
constexpr int32_t kBlockFirst = 71;

// The files of an earlier run that a new one would collide with (a library is never replaced).
void clear_earlier_run(const DemoSettings &s) {
  std::error_code ec;
  for (const char *name : {kMergedName, kEditedName, kTitleName, kFirstPng, kLastPng, kAviName, kDrivesName})
    fs::remove(fs::path(s.dir) / name, ec);
  for (const auto &entry : fs::directory_iterator(demo_camera_folder(s), ec)) {
    const std::string name = entry.path().filename().string();
    if ((name.rfind("CAPJPGLIB", 0) == 0 || name.rfind("CAPSAV", 0) == 0) && entry.path().extension() == ".cap")
      fs::remove(entry.path(), ec);
  }
}

struct Step {
  std::string name;
  double seconds = 0;
  StepResult result;
};

template <typename F>
void timed(std::vector<Step> &steps, const std::string &name, F &&body) {
  std::printf("== %s\n", name.c_str());
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  Step step{name, 0, body()};
  step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("   %s%s (%.2f s)\n", step.result.ok ? "" : "FAILED: ",
              step.result.note.c_str(), step.seconds);
  steps.push_back(step);
}

void print_summary(const DemoSettings &s, const std::vector<Step> &steps, double total) {
  std::printf("\nfiles in %s:\n", s.dir.c_str());
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(s.dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto &file : files) {
    const auto size = fs::file_size(file, ec);
    std::string what;
    if (file.extension() == ".cap") {
      CapLibInfo info{};
      if (DspJpgInf(file.parent_path().string().c_str(), file.filename().string().c_str(), &info) == 1)
        what = std::to_string(info.record_count) + " records";
    }
    std::printf("  %-40s %10llu bytes  %s\n", fs::relative(file, s.dir, ec).string().c_str(),
                static_cast<unsigned long long>(size), what.c_str());
  }
  std::printf("\nsteps:\n");
  for (const auto &step : steps)
    std::printf("  %-22s %7.2f s  %s\n", step.name.c_str(), step.seconds,
                step.result.ok ? "ok" : "FAILED");
  std::printf("  %-22s %7.2f s\n", "total", total);
}

// The control side's part, from library start to shut-down.
int run_control(DemoSettings s) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Step> steps;
  HWND clock_window = nullptr;
  timed(steps, "start", [&] {
    if (Dll_Start_Rtn() != 0) return StepResult{false, "the library was started already"};
    while (Get_Exec_Mode(s.first, s.second) == 1) s.second = (s.second + 1) % 1000;  // another demo runs
    StartExec_Set(s.first, s.second);
    Creat_Mapview_Opn(s.first, s.second);
    CntlHelsGo();
    clock_window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
    Date_Init();
    Date_Start(0, clock_window);
    char text[200];
    std::snprintf(text, sizeof text,
                  "library started; instance marked and status block created as %03d-%03d "
                  "(captool status %d %d shows it)",
                  static_cast<int>(s.first), static_cast<int>(s.second), static_cast<int>(s.first),
                  static_cast<int>(s.second));
    return StepResult{true, text};
  });
  if (!steps.back().result.ok) return failure("demo", steps.back().result.note);

  std::vector<CameraReport> reports;
  timed(steps, "cameras", [&] {
    std::printf("   %d display processes, %d frames each at %d frames a second\n", s.cameras, s.frames, s.fps);
    std::string why;
    if (!demo_run_cameras(s, &reports, &why)) return StepResult{false, why};
    int stored = 0, failed = 0;
    for (const auto &r : reports) {
      stored += r.frames;
      if (r.state != kStateDone) ++failed;
    }
    std::string note = std::to_string(stored) + " frames stored by " + std::to_string(s.cameras - failed) + " of " +
                       std::to_string(s.cameras) + " cameras";
    return StepResult{failed == 0, note};
  });
  const bool cameras_ok = steps.back().result.ok;
  // After an interrupt no further step begins; the shut-down still runs, so that the heartbeat
  // stops, the block and the marker are released and the library ends.
  auto go_on = [&] { return steps.back().result.ok && !interrupted(); };
  if (cameras_ok && !interrupted()) {
    timed(steps, "merge", [&] { return demo_merge(s); });
    if (go_on()) timed(steps, "edit", [&] { return demo_edit(s); });
    if (go_on()) {
      timed(steps, "viewer panes", [&] { return demo_panes(s); });
      if (!interrupted()) timed(steps, "AVI export", [&] { return demo_avi(s); });
    }
  }
  if (!interrupted()) timed(steps, "drive report", [&] { return demo_drives(s); });
  timed(steps, "shut down", [&] {
    CntlHelsEnd();
    Creat_Mapview_Cls();
    EndExec_Set();
    if (clock_window != nullptr) DestroyWindow(clock_window);
    const int32_t rc = Dll_End_Rtn();
    return StepResult{rc == 0, rc == 0 ? "heartbeat stopped, block closed, marker dropped, library ended" : "Dll_End_Rtn failed"};
  });
  print_summary(s, steps, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (interrupted()) {
    std::fprintf(stderr, "captool: demo: interrupted; the displays were stopped and the shared objects released\n");
    return kExitInterrupted;
  }
  for (const auto &step : steps)
    if (!step.result.ok) return failure("demo", step.name + " failed: " + step.result.note);
  return kExitOk;
}

}  // namespace

const std::string &demo_program() {
  static const std::string path = [] {
#ifdef _WIN32
    char buffer[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n > 0 && n < sizeof buffer) return std::string(buffer);
#endif
    // A bare name is found on the PATH as the shell found it; anything else is made absolute.
    const std::string given = program_argv0;
    if (given.find_first_of("/\\") == std::string::npos) return given;
    std::error_code ec;
    return fs::absolute(given, ec).string();
  }();
  return path;
}

std::string demo_camera_folder(const DemoSettings &s) { return demo_join(s.dir, "cameras"); }

std::string demo_join(const std::string &folder, const std::string &name) {
  return (fs::path(folder) / name).string();
}

std::string demo_time_stamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

namespace {

int demo(DemoSettings s, const std::string &dir, int display) {
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "cameras", ec);
  if (ec) return failure(dir, "cannot create the folder: " + ec.message());
  s.dir = fs::absolute(dir, ec).lexically_normal().string();
  if (!s.dir.empty() && (s.dir.back() == '/' || s.dir.back() == '\\')) s.dir.pop_back();
  if (display >= 0) return run_demo_display(s, display);
  // Redraw codes only into a terminal: a log or a pipe gets the table as plain lines.
  if (!is_terminal(stdout)) s.plain = true;
  catch_interrupts();
  clear_earlier_run(s);
  std::printf("captool demo into %s\n", s.dir.c_str());
  return run_control(s);
}

}  // namespace

Runner define_demo(CLI::App *sub) {
  struct Options {
    DemoSettings s;
    std::string dir = "demo-out";
    int32_t display = -1;
  };
  auto o = std::make_shared<Options>();
  o->s.first = kBlockFirst;
  o->s.second = static_cast<int32_t>(GetCurrentProcessId() % 1000);
  sub->add_option("DIR", o->dir, "the output folder (default ./demo-out)")->type_name("");
  add_number(sub, "--cameras", &o->s.cameras, 1, 5, "display processes, one per camera (default 3)");
  add_number(sub, "--frames", &o->s.frames, 1, 100000, "frames each camera stores (default 100)");
  add_number(sub, "--fps", &o->s.fps, 1, 1000, "frames a second each camera makes (default 25)");
  sub->add_flag("--plain", o->s.plain, "print the live table as new lines instead of redrawing it");
  // The display role and the block's numbers, given by the control side to its displays.
  add_number(sub, "--display", &o->display, 0, 4, "")->group("");
  sub->add_option_function<std::string>(
         "--block",
         [o](const std::string &text) {
           size_t comma = text.find(',');
           parse_number(text.substr(0, comma), 0, 999, &o->s.first);
           parse_number(text.substr(comma + 1), 0, 999, &o->s.second);
         },
         "")
      ->check(CLI::Validator(
          [](std::string &text) {
            int32_t v = 0;
            size_t comma = text.find(',');
            return comma != std::string::npos && parse_number(text.substr(0, comma), 0, 999, &v) &&
                           parse_number(text.substr(comma + 1), 0, 999, &v)
                       ? std::string()
                       : "'" + text + "' is not FIRST,SECOND";
          },
          "", "block"))
      ->group("");
  return [o] { return demo(o->s, o->dir, o->display); };
}

}  // namespace captool
