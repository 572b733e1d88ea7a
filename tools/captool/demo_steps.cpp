// captool demo, the steps after the cameras: merge the cameras' libraries into one, edit it,
// show its first and last record in the viewer's panes (saved as PNGs), export it to AVI with a
// progress bar, and write the drive report. Each step goes through the library's exports only.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capsupport.h"
#include "demo.h"
#include "libtool.h"
#include "pane_image.h"
#include "progress_bar.h"
#include "synthetic.h"
#include "win.h"

namespace captool {
namespace {

namespace fs = std::filesystem;

StepResult failed(const std::string &why) { return StepResult{false, why}; }
StepResult made(const std::string &note) { return StepResult{true, note}; }

// Yields -1 when the library cannot be read, so a test for fewer than one record covers an
// unreadable library as well as an empty one.
int32_t record_count(const std::string &folder, const std::string &name) {
  CapLibInfo info{};
  return DspJpgInf(folder.c_str(), name.c_str(), &info) == 1 ? info.record_count : -1;
}

// The libraries of one camera in the order they were written: the set-aside ones by their
// dated names, then the current one.
std::vector<std::string> camera_libraries(const std::string &folder, int camera) {
  // The underscore closes the camera number, so the prefix for camera 1, "CAPSAV1_", cannot match
  // a name that begins "CAPSAV10_".
  const std::string saved = "CAPSAV" + std::to_string(camera) + "_", current = "CAPJPGLIB" + std::to_string(camera) + ".cap";
  std::vector<std::string> names;
  bool has_current = false;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
  // an exception; the caller then finds no libraries and reports that itself.
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == current) has_current = true;
    else if (name.rfind(saved, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".cap") names.push_back(name);
  }
  // Directory order is unspecified, so the dated names are sorted as text. The current library has
  // a different prefix and is kept out of the sort, then appended as the newest.
  std::sort(names.begin(), names.end());
  if (has_current) names.push_back(current);
  return names;
}

// Wording for the nonzero results of CapLibAdd; the caller handles 0, success, before coming here.
const char *merge_result(int32_t rc) {
  switch (rc) {
    case 1: return "the source cannot be opened";
    case 2: return "the source is shorter than a library header";
    case 3: return "the destination cannot be opened";
    case 4: return "the destination is not a capture library";
    case 5: return "the destination could not be written whole";
    case 6: return "no memory for the frame buffer";
    default: return "unexpected result";
  }
}

// Binary mode keeps the bytes as given, which a bitmap needs and which leaves the line ends of the
// drive report untouched. A file that could not be opened also gives false, since the write then
// fails on a bad stream.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Created without WS_VISIBLE, so it never appears; it serves as a place for the library to put
// text or progress. The caller destroys it.
HWND hidden_window(int width, int height) {
  return CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

StepResult demo_merge(const DemoSettings &s) {
  const std::string merged = demo_join(s.dir, kMergedName);
  // The merged library has to exist before the loop, because CapLibAdd is given it as the
  // destination for one source after another.
  if (CaplibCreat(merged.c_str()) != 0) return failed(merged + ": cannot be created");
  const std::string cameras = demo_camera_folder(s);
  int sources = 0;
  for (int camera = 0; camera < s.cameras; ++camera) {
    // Sources go in camera by camera, oldest library first within each, so the merged file is not
    // interleaved by time across cameras. The first failure ends the step and leaves what was
    // merged so far on disk.
    for (const std::string &name : camera_libraries(cameras, camera)) {
      const int32_t rc = CapLibAdd(cameras.c_str(), name.c_str(), s.dir.c_str(), kMergedName);
      if (rc != 0) return failed(demo_join(cameras, name) + ": " + merge_result(rc));
      ++sources;
    }
  }
  if (sources == 0) return failed(cameras + ": the cameras stored no library");
  return made(std::to_string(sources) + " camera libraries merged into " + kMergedName + ", " +
              std::to_string(record_count(s.dir, kMergedName)) + " records");
}

StepResult demo_edit(const DemoSettings &s) {
  const std::string title = demo_join(s.dir, kTitleName);
  if (!write_file(title, synthetic_title_bmp(kFrameWidth, kFrameHeight,
                                             {"CAPSUPPORT", std::to_string(s.cameras) + " CAMERAS", demo_time_stamp()})))
    return failed(title + ": cannot be written");
  int32_t rc = CapEditOpen(s.dir.c_str(), kMergedName);
  if (rc != 0) {
    CapEditClose();
    return failed(demo_join(s.dir, kMergedName) + ": cannot be opened for editing (CapEditOpen = " + std::to_string(rc) + ")");
  }
  const int32_t opened = CapEditGetInf();
  // Holds the first failure. Each later edit runs only while it is empty, so all paths after a
  // successful open share the one CapEditClose below.
  std::string why;
  // Drop the second record, put the title card in front of the first, and stamp the title
  // with the first frame's time.
  if (opened >= 2 && CapEditDelJpgRec(2) != 0) why = "record 2 cannot be deleted";
  // The deletion comes first because an insert at 1 shifts the numbers: the old record 2 would
  // then be record 3. The last argument is 0 when there is a record to insert at and 3 when the
  // library was opened empty.
  if (why.empty() && (rc = CapEditAddJpgRec(1, title.c_str(), opened > 0 ? 0 : 3)) != 0)
    why = title + ": not inserted (CapEditAddJpgRec = " + std::to_string(rc) + ")";
  CapEditRecInfo first{};
  // The title is now record 1, so the camera's first frame is read from record 2. With 300 records
  // opened, the deletion leaves 299 and the title makes 300 again. A library holding just the
  // title has no time to copy.
  if (why.empty() && CapEditGetInf() >= 2 && CapEditGetRecInf(2, &first) == 0) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u", first.year, first.month, first.day, first.hour,
                  first.minute, first.second);
    if (CapEditSetDateInf(1, stamp) != 0) why = "the title cannot be stamped";
  }
  // Counted while the library is still open for editing, for the note at the end.
  const int32_t edited = CapEditGetInf();
  if (why.empty() && (rc = CapEditSave(s.dir.c_str(), kEditedName)) != 0)
    why = demo_join(s.dir, kEditedName) + ": not saved (CapEditSave = " + std::to_string(rc) + ")";
  CapEditClose();
  if (!why.empty()) return failed(why);
  return made(std::to_string(opened) + " records opened, record 2 deleted, a title inserted and stamped, " +
              std::to_string(edited) + " saved as " + kEditedName);
}

StepResult demo_panes(const DemoSettings &s) {
  const int32_t count = record_count(s.dir, kEditedName);
  if (count < 1) return failed(demo_join(s.dir, kEditedName) + ": no records to show");
  HWND pane0 = make_pane(kFrameWidth, kFrameHeight), pane1 = make_pane(kFrameWidth, kFrameHeight);
  HWND text0 = hidden_window(200, 20), text1 = hidden_window(200, 20);
  StepResult result = made("");
  // The checks run left to right, so JpgDispInit sees only windows that exist, and JpgDispEnd
  // below runs only after it succeeded.
  if (pane0 == nullptr || pane1 == nullptr || text0 == nullptr || text1 == nullptr || JpgDispInit(pane0, pane1) != 1) {
    result = failed("the viewer's panes cannot be set up");
  } else {
    pump();
    // Pane 0 gets the first record and pane 1 the last; in a library of one record both show
    // record 1.
    const bool shown = DspJpgLib(0, s.dir.c_str(), kEditedName, 1, text0) == 1 &&
                       DspJpgLib(1, s.dir.c_str(), kEditedName, count, text1) == 1;
    if (!shown) result = failed(demo_join(s.dir, kEditedName) + ": a record cannot be shown");
    HWND panes[2] = {pane0, pane1};
    HWND texts[2] = {text0, text1};
    const char *names[2] = {kFirstPng, kLastPng};
    for (int i = 0; i < 2 && result.ok; ++i) {
      InvalidateRect(panes[i], nullptr, TRUE);
      // UpdateWindow paints the invalidated pane before it returns, so the pixels read below are
      // those of the current record.
      UpdateWindow(panes[i]);
      pump();
      std::string reason;
      const std::string png = demo_join(s.dir, names[i]);
      if (!write_png(png, kFrameWidth, kFrameHeight, window_bgr(panes[i], kFrameWidth, kFrameHeight), &reason)) {
        result = failed(png + ": " + reason);
        break;
      }
      char stamp[64] = "";
      GetWindowTextA(texts[i], stamp, sizeof stamp);
      result.note += std::string(i ? "; " : "") + "record " + std::to_string(i ? count : 1) + " \"" + stamp + "\" -> " + names[i];
    }
    JpgDispEnd();
  }
  for (HWND w : {text1, text0, pane1, pane0})
    if (w != nullptr) DestroyWindow(w);
  return result;
}

namespace {

// Watches the converter's progress window from a second thread and draws its filled share as a
// bar on the terminal.
void watch_progress(HWND window, int width, const std::atomic<bool> &done, bool plain) {
  int shown = -1;
  for (;;) {
    // Read once per pass, before the width, so the pass that sees the flag set draws the full bar
    // and then leaves the loop.
    const bool last = done.load();
    const int filled = last ? width : progress_bar_width(window, width);
    const int percent = filled * 100 / width;
    // Redraws only on a change of percentage; plain output gets just the final line. For example,
    // 50 of 200 pixels is 25 percent, drawn as 10 marks and 30 dots.
    if (percent != shown && (!plain || last)) {
      const int marks = percent * 40 / 100;
      std::printf("%s  [%s%s] %3d%%", plain ? "" : "\r", std::string(static_cast<size_t>(marks), '#').c_str(),
                  std::string(static_cast<size_t>(40 - marks), '.').c_str(), percent);
      std::fflush(stdout);
      shown = percent;
    }
    if (last) break;
    Sleep(20);
  }
  std::printf("\n");
}

}  // namespace

StepResult demo_avi(const DemoSettings &s) {
  const std::string library = demo_join(s.dir, kEditedName), avi = demo_join(s.dir, kAviName);
  int32_t rc = CapAviInit();
  if (rc != 0) return failed("the video export cannot be set up (CapAviInit = " + std::to_string(rc) + ")");
  constexpr int kBarWidth = 200;
  HWND progress = hidden_window(kBarWidth, 10);
  std::atomic<bool> done{false};
  // The thread holds a reference to done and uses the progress window, so it must be joined before
  // either goes away.
  std::thread watcher(watch_progress, progress, kBarWidth, std::cref(done), s.plain);
  // 320 x 240 at 10 frames a second, each frame's time stamp in the lower right corner.
  rc = CapToAviConv(nullptr, library.c_str(), avi.c_str(), progress, 1, 10, 4);
  // Set whether or not the conversion succeeded, otherwise the join would wait forever; rc is
  // judged after the cleanup.
  done = true;
  watcher.join();
  CapAviEnd();
  DestroyWindow(progress);
  if (rc != 0) return failed(avi + ": not written from " + library + " (CapToAviConv = " + std::to_string(rc) + ")");
  return made(std::string(kAviName) + ": 320 x 240, 10 frames a second, Microsoft Video 1, time stamps drawn");
}

StepResult demo_drives(const DemoSettings &s) {
  HWND window = hidden_window(400, 200);
  if (window == nullptr) return failed("no window for the drive report");
  Disk_Inf_Disp(window);
  // One extra character makes room for the terminating null. The resize then cuts the string to
  // the count actually copied, which can be less than the length announced.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  DestroyWindow(window);
  const std::string path = demo_join(s.dir, kDrivesName);
  if (!write_file(path, std::vector<uint8_t>(text.begin(), text.end()))) return failed(path + ": cannot be written");
  // Adds one for a last line without a line end: "a\nb" and "a\nb\n" both count as 2, an empty
  // text as 0.
  const auto lines = std::count(text.begin(), text.end(), '\n') + (text.empty() || text.back() == '\n' ? 0 : 1);
  return made(std::to_string(lines) + " lines of drive report in " + kDrivesName);
}

}  // namespace captool
