// The two-pane viewer: finding records by their links, time stamps into a text window, copying
// between panes, the paint order of a pane, damaged libraries that must end the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "caplib/viewer.h"
#include "caplib_fixtures.h"
#include "capjpeg.h"
#include "capsupport.h"
#include "draw_fixtures.h"
#include "test_images.h"
#include "test_support.h"

using caplib_test::Bytes;
using caplib_test::Frame;

namespace {

constexpr int kW = 64, kH = 48;

class Viewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pane_[0] = gui_test::make_window(kW, kH);
    pane_[1] = gui_test::make_window(kW, kH);
    text_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    // Three records with real pictures and the three kinds of time stamp.
    frames_ = {Frame{"2024/07/03 09:05:00", draw_test::CameraJpeg(kW, kH, 1)},    // hourly writer: NUL-padded
               Frame{"2024/07/03 09:05:01 ", draw_test::CameraJpeg(kW, kH, 2)},   // editor: blank-padded
               Frame{"ABCDEFGHIJKLMNOPQRST", draw_test::CameraJpeg(kW, kH, 3)}};  // all 20 bytes
  }
  static void TearDownTestSuite() {
    DestroyWindow(pane_[0]);
    DestroyWindow(pane_[1]);
    DestroyWindow(text_);
    gui_test::pump();
  }
  void SetUp() override {
    ASSERT_NE(pane_[0], nullptr);
    ASSERT_NE(pane_[1], nullptr);
    Dll_Start_Rtn();
    ASSERT_EQ(JpgDispInit(pane_[0], pane_[1]), 1);
    SetWindowTextA(text_, "before");
    gui_test::set_paint_color(CLR_INVALID);
    gui_test::seen().clear();
    library_ = caplib_test::BuildLibrary(frames_);
    ASSERT_TRUE(draw_test::WriteFile(dir_.file("lib.cap"), library_));
  }
  void TearDown() override {
    Dll_End_Rtn();
    gui_test::set_paint_color(CLR_INVALID);
    gui_test::pump();
  }
  int32_t Show(int32_t pane, int32_t n, const char *file = "lib.cap") {
    return DspJpgLib(pane, dir_.path().c_str(), file, n, text_);
  }
  std::string Text() {
    char buf[64];
    GetWindowTextA(text_, buf, sizeof buf);
    return buf;
  }
  // Writes a changed copy of the library under another name.
  std::string Forge(const char *name, const Bytes &bytes) {
    EXPECT_TRUE(draw_test::WriteFile(dir_.file(name), bytes));
    return name;
  }
  // Whether the pane's window shows its decoded picture (drawn 1:1).
  static bool ShowsPane(int pane) {
    const uint8_t *dib = viewer_state.panes[pane].image + 14;
    for (int y : {2, 20, 45})
      for (int x : {1, 30, 62})
        if (gui_test::window_pixel(pane_[pane], x, y) != draw_test::DibPixel(dib, x, y)) return false;
    return true;
  }
  static HWND pane_[2];
  static HWND text_;
  static std::vector<Frame> frames_;
  Bytes library_;
  test_support::ScratchDir dir_;
};
HWND Viewer::pane_[2];
HWND Viewer::text_;
std::vector<Frame> Viewer::frames_;

TEST_F(Viewer, RecordsFirstLastAndBeyond) {
  EXPECT_EQ(Show(0, 1), 1);
  EXPECT_EQ(Text(), "2024/07/03 09:05:00");
  EXPECT_EQ(viewer_state.jpeg_size, frames_[0].jpeg.size());
  EXPECT_EQ(viewer_state.panes[0].image_size, 40u + kW * kH * 3);
  EXPECT_TRUE(ShowsPane(0));
  EXPECT_EQ(Show(1, 3), 1);
  EXPECT_EQ(Text(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(viewer_state.jpeg_size, frames_[2].jpeg.size());
  Bytes before(viewer_state.panes[1].image, viewer_state.panes[1].image + 14 + viewer_state.panes[1].image_size);
  for (int32_t n : {4, 0, -1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Show(1, n), 0);
    EXPECT_EQ(Text(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), viewer_state.panes[1].image));
  }
  EXPECT_EQ(Show(1, 2), 1);
  EXPECT_EQ(Text(), "2024/07/03 09:05:01 ");  // the editor's blank stays
}

TEST_F(Viewer, RefusalsLeavePaneAndTextAlone) {
  EXPECT_EQ(Show(2, 1), 0);
  EXPECT_EQ(Show(-1, 1), 0);
  EXPECT_EQ(Show(0, 1, "missing.cap"), 0);
  EXPECT_EQ(Text(), "before");
  EXPECT_EQ(viewer_state.panes[0].image_size, 0u);
  // No text window: the record is still shown.
  EXPECT_EQ(DspJpgLib(0, dir_.path().c_str(), "lib.cap", 2, nullptr), 1);
  EXPECT_EQ(Text(), "before");
  JpgDispEnd();
  EXPECT_EQ(Show(0, 1), 0);
  EXPECT_EQ(JpgDispEnd(), 0);
  for (int32_t d : {0, 1, 5}) EXPECT_EQ(JpgDispCopy(d), 0);
}

TEST_F(Viewer, SecondInitKeepsTheFirstWindows) {
  EXPECT_EQ(JpgDispInit(pane_[1], pane_[0]), 0);
  EXPECT_EQ(viewer_state.panes[0].window, pane_[0]);
  EXPECT_EQ(viewer_state.panes[1].window, pane_[1]);
}

TEST_F(Viewer, CopyBothWays) {
  EXPECT_EQ(JpgDispCopy(5), 1);
  EXPECT_EQ(JpgDispCopy(-1), 1);
  ASSERT_EQ(Show(0, 1), 1);
  EXPECT_EQ(JpgDispCopy(1), 0);
  const ViewerPane &p0 = viewer_state.panes[0], &p1 = viewer_state.panes[1];
  EXPECT_EQ(p1.image_size, p0.image_size);
  EXPECT_EQ(0, std::memcmp(p0.image, p1.image, 14 + p0.image_size));
  EXPECT_TRUE(ShowsPane(1));
  ASSERT_EQ(Show(1, 3), 1);
  EXPECT_EQ(JpgDispCopy(0), 0);
  EXPECT_EQ(0, std::memcmp(p0.image, p1.image, 14 + p1.image_size));
  EXPECT_TRUE(ShowsPane(0));
  // Copying an empty pane empties the other.
  JpgDispEnd();
  ASSERT_EQ(JpgDispInit(pane_[0], pane_[1]), 1);
  ASSERT_EQ(Show(0, 2), 1);
  EXPECT_EQ(JpgDispCopy(0), 0);
  EXPECT_EQ(viewer_state.panes[0].image_size, 0u);
}

TEST_F(Viewer, PaintOrderAndEmptyPanes) {
  // No picture yet: the default procedure alone handles the paint; the window's own procedure
  // sees nothing and no redraw is posted.
  gui_test::set_paint_color(RGB(255, 0, 0));
  InvalidateRect(pane_[0], nullptr, TRUE);
  UpdateWindow(pane_[0]);
  auto &seen = gui_test::seen();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const gui_test::Seen &s) { return s.hwnd == pane_[0]; }));
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, pane_[0], VIEWER_REDRAW, VIEWER_REDRAW, PM_NOREMOVE));
  ASSERT_EQ(Show(0, 1), 1);
  InvalidateRect(pane_[0], nullptr, TRUE);
  UpdateWindow(pane_[0]);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const gui_test::Seen &s) { return s.message == WM_PAINT; }));
  EXPECT_TRUE(draw_test::ShowsColour(pane_[0], kW, kH, RGB(255, 0, 0)));
  ASSERT_TRUE(PeekMessageA(&msg, pane_[0], VIEWER_REDRAW, VIEWER_REDRAW, PM_NOREMOVE));
  gui_test::pump();
  EXPECT_TRUE(ShowsPane(0));
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const gui_test::Seen &s) { return s.message == VIEWER_REDRAW; }));
}

TEST_F(Viewer, DamagedLibrariesEndTheSearchWithZero) {
  using caplib_test::HeaderOf;
  using caplib_test::RecordAt;
  uint32_t second = RecordAt(library_, 28).next_offset;
  // The second record's link points back to the first: the walk would go round for ever.
  Bytes circle = library_;
  CapRecordHeader r2 = RecordAt(circle, second);
  r2.next_offset = 28;
  caplib_test::PutRecord(&circle, second, r2);
  EXPECT_EQ(Show(0, 3, Forge("circle.cap", circle).c_str()), 0);
  // A record number that does not match where the links lead.
  Bytes renumbered = library_;
  CapRecordHeader r3 = RecordAt(renumbered, r2.next_offset = RecordAt(library_, second).next_offset);
  r3.record_no = 9;
  caplib_test::PutRecord(&renumbered, r2.next_offset, r3);
  EXPECT_EQ(Show(0, 3, Forge("renumbered.cap", renumbered).c_str()), 0);
  // More JPEG bytes than the viewer's buffer holds.
  Bytes huge = library_;
  CapRecordHeader r1 = RecordAt(huge, 28);
  r1.jpeg_size = 1500001;
  caplib_test::PutRecord(&huge, 28, r1);
  EXPECT_EQ(Show(0, 1, Forge("huge.cap", huge).c_str()), 0);
  // A library cut inside the second record header, and inside the last record's data.
  EXPECT_EQ(Show(0, 3, Forge("cut.cap", Bytes(library_.begin(), library_.begin() + second + 20)).c_str()), 0);
  EXPECT_EQ(Show(0, 3, Forge("short.cap", Bytes(library_.begin(), library_.end() - 1)).c_str()), 0);
  EXPECT_EQ(Show(0, 1, Forge("header.cap", Bytes(library_.begin(), library_.begin() + 20)).c_str()), 0);
  EXPECT_EQ(Text(), "before");
  EXPECT_EQ(viewer_state.panes[0].image_size, 0u);
  (void)HeaderOf;
}

TEST_F(Viewer, RecordThatDoesNotDecodeStillCountsAsShown) {
  ASSERT_EQ(Show(0, 1), 1);
  uint32_t size = viewer_state.panes[0].image_size;
  std::vector<Frame> frames = {Frame{"2024/07/03 11:00:00", caplib_test::FakeJpeg(500, 1)}};
  ASSERT_TRUE(draw_test::WriteFile(dir_.file("bad.cap"), caplib_test::BuildLibrary(frames)));
  EXPECT_EQ(Show(0, 1, "bad.cap"), 1);
  EXPECT_EQ(Text(), "2024/07/03 11:00:00");
  EXPECT_EQ(viewer_state.panes[0].image_size, size);
}

// A JPEG of one flat colour (BGR).
Bytes FlatJpeg(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  test_images::Picture p;
  p.width = w;
  p.height = h;
  for (int i = 0; i < w * h; ++i) p.bgr.insert(p.bgr.end(), {b, g, r});
  return test_images::jpeg_of(p, 20);
}

// The JPEG with its scan data cut at half and the end marker put after it: a decoder writes the
// upper rows and then fails.
Bytes CutScan(const Bytes &jpeg) {
  size_t sos = 2;
  while (sos + 4 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
    sos += 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  size_t data = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(data + (jpeg.size() - 2 - data) / 2));
  if (cut.back() == 0xFF) cut.pop_back();
  cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

TEST_F(Viewer, RecordThatFailsPartWayLeavesThePaneAlone) {
  Bytes green = FlatJpeg(kW, kH, 0, 200, 0), red = CutScan(FlatJpeg(kW, kH, 0, 0, 200));
  // The cut JPEG does fail part-way: the decoder writes into its output before it gives up.
  // (Wine's imaging component fills the missing rows and reports success: nothing fails there.)
  std::vector<uint8_t> out(kViewerBufferSize, 0x5A);
  if (JpegDecodeBounded(red.data(), static_cast<int32_t>(red.size()), out.data(), static_cast<int32_t>(out.size())) >
      14) {
    GTEST_SKIP() << "this platform's JPEG decoder completes a JPEG whose scan data is cut";
  }
  ASSERT_TRUE(std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != 0x5A; }));
  std::vector<Frame> frames = {Frame{"2024/07/03 11:00:00", green}, Frame{"2024/07/03 11:00:01", red}};
  ASSERT_TRUE(draw_test::WriteFile(dir_.file("part.cap"), caplib_test::BuildLibrary(frames)));
  ASSERT_EQ(Show(0, 1, "part.cap"), 1);
  const ViewerPane &p0 = viewer_state.panes[0];
  Bytes before(p0.image, p0.image + 14 + p0.image_size);
  EXPECT_EQ(Show(0, 2, "part.cap"), 1);  // still counts as shown
  EXPECT_EQ(Text(), "2024/07/03 11:00:01");
  ASSERT_EQ(p0.image_size + 14, before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), p0.image));
  EXPECT_TRUE(ShowsPane(0));
  EXPECT_EQ(JpgDispCopy(1), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), viewer_state.panes[1].image));
  // The next good record replaces the picture as before.
  EXPECT_EQ(Show(0, 1), 1);
  EXPECT_TRUE(ShowsPane(0));
}

// Shows records on a thread of its own until it has made `after_end` calls that began after the
// test ended the viewer; counts those that did not give 0.
struct ShowLoop {
  std::string folder;
  HWND text;
  std::atomic<bool> ended{false};
  std::atomic<int> calls{0};
  int late_shown = 0;
  static DWORD WINAPI Run(LPVOID arg) {
    auto *s = static_cast<ShowLoop *>(arg);
    for (int after = 0, n = 0; after < 20; ++n) {
      bool began_after_end = s->ended.load();
      int32_t r = DspJpgLib(n % 2, s->folder.c_str(), "big.cap", 1 + n % 3, s->text);
      s->calls.fetch_add(1);
      if (began_after_end) {
        ++after;
        if (r != 0) ++s->late_shown;
      }
    }
    return 0;
  }
};

// Runs the messages sent or posted to this thread until done() holds.
template <typename Done>
void PumpUntil(Done done) {
  while (!done()) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(0);
  }
}

TEST_F(Viewer, EndWaitsForAShowOnAnotherThread) {
  // Pictures big enough that a show takes a while; the text window belongs to this thread, so
  // the show's SetWindowTextA waits for this thread's messages.
  std::vector<Frame> frames;
  for (uint32_t i = 1; i <= 3; ++i) frames.push_back(Frame{"2024/07/03 12:00:00", draw_test::CameraJpeg(640, 480, i)});
  ASSERT_TRUE(draw_test::WriteFile(dir_.file("big.cap"), caplib_test::BuildLibrary(frames)));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(JpgDispInit(pane_[0], pane_[1]), 1);
    }
    ShowLoop loop;
    loop.folder = dir_.path();
    loop.text = text_;
    HANDLE thread = CreateThread(nullptr, 0, ShowLoop::Run, &loop, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    int before = 1 + round % 3;  // end after a few shows, while one is under way
    PumpUntil([&] { return loop.calls.load() >= before; });
    EXPECT_EQ(JpgDispEnd(), 1);
    loop.ended = true;
    PumpUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
    CloseHandle(thread);
    EXPECT_EQ(loop.late_shown, 0);
    EXPECT_EQ(viewer_state.initialised, 0);
  }
  // The windows have their own procedures back.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(pane_[0], GWL_WNDPROC)), gui_test::test_window_proc());
  ASSERT_EQ(JpgDispInit(pane_[0], pane_[1]), 1);
}

TEST_F(Viewer, BothPanesOnOneWindowAndTheLibraryEnd) {
  WNDPROC own = gui_test::test_window_proc();
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(pane_[1], GWL_WNDPROC)), PaneWndProc);
  JpgDispEnd();
  ASSERT_EQ(JpgDispInit(pane_[1], pane_[1]), 1);
  ASSERT_EQ(Show(1, 1), 1);
  InvalidateRect(pane_[1], nullptr, TRUE);
  UpdateWindow(pane_[1]);
  gui_test::pump();
  EXPECT_EQ(JpgDispEnd(), 1);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(pane_[1], GWL_WNDPROC)), own);
  // The library's end ends a viewer still running and gives the windows back.
  ASSERT_EQ(JpgDispInit(pane_[0], pane_[1]), 1);
  EXPECT_EQ(Dll_End_Rtn(), 0);
  EXPECT_FALSE(viewer_state.initialised);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(pane_[0], GWL_WNDPROC)), own);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(pane_[1], GWL_WNDPROC)), own);
}

}  // namespace
