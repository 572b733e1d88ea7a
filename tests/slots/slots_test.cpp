// Display slots: set-up and tear-down, attaching windows, the paint order of an attached window,
// showing and copying pictures, and the shut-down of the library with the slots set up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "capsupport.h"
#include "draw_fixtures.h"
#include "slots/slots.h"
#include "test_support.h"

using draw_test::Bytes;

namespace {

constexpr int kW = 64, kH = 48;

class Slots : public ::testing::Test {
 protected:
  // Windows are shared by the tests of the suite: making and destroying windows is slow on a
  // window system.
  static void SetUpTestSuite() {
    for (HWND &w : windows_) w = gui_test::make_window(kW, kH);
  }
  static void TearDownTestSuite() {
    for (HWND w : windows_) DestroyWindow(w);
    gui_test::pump();
  }
  void SetUp() override {
    for (HWND w : windows_) ASSERT_NE(w, nullptr);
    Dll_Start_Rtn();
    ASSERT_EQ(BitDispInit(windows_[0]), 1);
    gui_test::set_paint_color(CLR_INVALID);
    gui_test::seen().clear();
  }
  void TearDown() override {
    Dll_End_Rtn();
    // The slots remember their windows across BitDispEnd; start every test from a fresh table.
    for (DisplaySlot &slot : bit_disp_state.slots) {
      slot.window = nullptr;
      slot.prev_proc = nullptr;
    }
    gui_test::set_paint_color(CLR_INVALID);
    gui_test::pump();
  }
  // Loads the block pattern of `seed` into a slot.
  void Load(int slot, int seed) {
    std::string path = dir_.file("p" + std::to_string(seed) + ".bmp");
    ASSERT_TRUE(draw_test::WriteFile(path, draw_test::PatternBmp(kW, kH, seed)));
    ASSERT_EQ(BitMapSetMemry(slot, path.c_str()), 1);
    ASSERT_NE(bit_disp_state.slots[slot].image_size, 0u);
  }
  void Paint(HWND w, COLORREF colour) {
    gui_test::set_paint_color(colour);
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
  }
  static HWND windows_[3];
  test_support::ScratchDir dir_;
};
HWND Slots::windows_[3];

WNDPROC ProcOf(HWND w) { return reinterpret_cast<WNDPROC>(GetWindowLongA(w, GWL_WNDPROC)); }

TEST_F(Slots, InitTwiceAndEndTwice) {
  EXPECT_EQ(BitDispInit(windows_[1]), 0);
  EXPECT_EQ(bit_disp_state.main_window, windows_[0]);
  EXPECT_TRUE(slot_store.ready);
  EXPECT_NE(slot_store.jpeg_out, nullptr);
  for (const DisplaySlot &slot : bit_disp_state.slots) {
    EXPECT_NE(slot.image, nullptr);
    EXPECT_NE(slot.jpeg, nullptr);
    EXPECT_EQ(slot.image_size, 0u);
  }
  EXPECT_EQ(BitDispEnd(), 1);
  EXPECT_FALSE(slot_store.ready);
  EXPECT_EQ(slot_store.jpeg_out, nullptr);
  EXPECT_EQ(bit_disp_state.slots[0].image, nullptr);
  EXPECT_EQ(BitDispEnd(), 0);
}

TEST_F(Slots, SlotNumbersOutsideZeroToSixAreRefused) {
  for (int32_t bad : {7, -1, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(BitDispWindSet(bad, windows_[1]), 0);
    EXPECT_EQ(BitDispWindReset(bad), 0);
    EXPECT_EQ(BitMapDisplay(bad), 0);
    EXPECT_EQ(BitMapCopy(bad, 0), 0);
    EXPECT_EQ(BitMapCopy(0, bad), 0);
  }
  EXPECT_EQ(ProcOf(windows_[1]), gui_test::test_window_proc());
}

TEST_F(Slots, AttachDetachAndTheirRefusals) {
  WNDPROC own = ProcOf(windows_[1]);
  EXPECT_EQ(BitDispWindReset(2), 1);  // not attached: nothing changes
  EXPECT_EQ(ProcOf(windows_[1]), own);
  ASSERT_EQ(BitDispWindSet(2, windows_[1]), 1);
  EXPECT_EQ(ProcOf(windows_[1]), SlotWndProc);
  EXPECT_EQ(BitDispWindSet(2, windows_[2]), 0);  // attached already
  EXPECT_EQ(ProcOf(windows_[2]), own);
  EXPECT_EQ(bit_disp_state.slots[2].window, windows_[1]);
  EXPECT_EQ(BitDispWindReset(2), 1);
  EXPECT_EQ(ProcOf(windows_[1]), own);
  EXPECT_EQ(bit_disp_state.slots[2].window, windows_[1]);
}

TEST_F(Slots, AttachWorksBeforeInitAndEndDetachesEverySlot) {
  BitDispEnd();
  WNDPROC own = ProcOf(windows_[1]);
  ASSERT_EQ(BitDispWindSet(4, windows_[1]), 1);
  ASSERT_EQ(BitDispInit(windows_[0]), 1);
  // The attachment survives the set-up, so that the end gives the window its procedure back.
  EXPECT_TRUE(bit_disp_state.slots[4].attached);
  EXPECT_EQ(ProcOf(windows_[1]), SlotWndProc);
  ASSERT_EQ(BitDispWindSet(5, windows_[2]), 1);
  EXPECT_EQ(BitDispEnd(), 1);
  EXPECT_EQ(ProcOf(windows_[1]), own);
  EXPECT_EQ(ProcOf(windows_[2]), own);
  EXPECT_FALSE(bit_disp_state.slots[4].attached);
  EXPECT_FALSE(bit_disp_state.slots[5].attached);
}

TEST_F(Slots, WindowsOwnPaintComesFirstThenThePictureOnSlotRedraw) {
  Load(3, 1);
  ASSERT_EQ(BitDispWindSet(3, windows_[1]), 1);
  gui_test::seen().clear();
  Paint(windows_[1], RGB(255, 0, 0));
  // The window's own procedure painted (and validated) on WM_PAINT; the picture is not there yet.
  auto &seen = gui_test::seen();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const gui_test::Seen &s) { return s.message == WM_PAINT; }));
  EXPECT_TRUE(draw_test::ShowsColour(windows_[1], kW, kH, RGB(255, 0, 0)));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, windows_[1], SLOT_REDRAW, SLOT_REDRAW, PM_NOREMOVE));
  gui_test::pump();
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[1], kW, kH, kW, kH, 1));
  // The private message stays with the slot: the window's own procedure never sees it.
  EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const gui_test::Seen &s) { return s.message == SLOT_REDRAW; }));
  // Other messages pass through to the window's own procedure.
  SetWindowTextA(windows_[1], "slot 3");
  char text[16];
  GetWindowTextA(windows_[1], text, sizeof text);
  EXPECT_STREQ(text, "slot 3");
  BitDispWindReset(3);
}

TEST_F(Slots, DisplayDrawsIntoTheLastWindowAlsoAfterDetaching) {
  Load(1, 2);
  ASSERT_EQ(BitDispWindSet(1, windows_[2]), 1);
  ASSERT_EQ(BitDispWindReset(1), 1);
  Paint(windows_[2], RGB(0, 0, 255));
  gui_test::pump();
  EXPECT_TRUE(draw_test::ShowsColour(windows_[2], kW, kH, RGB(0, 0, 255)));
  EXPECT_EQ(BitMapDisplay(1), 1);
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[2], kW, kH, kW, kH, 2));
}

TEST_F(Slots, DisplayAndCopyOfASlotThatNeverHadAWindowDrawNothing) {
  Load(6, 3);
  EXPECT_EQ(BitMapDisplay(6), 1);
  EXPECT_EQ(BitMapCopy(6, 5), 1);
  EXPECT_EQ(bit_disp_state.slots[5].image_size, bit_disp_state.slots[6].image_size);
}

TEST_F(Slots, CopyRules) {
  Load(0, 4);
  Load(2, 5);
  ASSERT_EQ(BitDispWindSet(2, windows_[1]), 1);
  // From an empty slot: refused, the target keeps its picture.
  EXPECT_EQ(BitMapCopy(4, 2), 0);
  EXPECT_EQ(bit_disp_state.slots[2].image_size, static_cast<uint32_t>(draw_test::PatternDib(kW, kH, 5).size()));
  // A copy takes the picture, not the JPEG bytes, and draws it.
  bit_disp_state.slots[2].jpeg_size = 7;
  EXPECT_EQ(BitMapCopy(0, 2), 1);
  EXPECT_EQ(0, std::memcmp(bit_disp_state.slots[2].image, bit_disp_state.slots[0].image, bit_disp_state.slots[0].image_size));
  EXPECT_EQ(bit_disp_state.slots[2].jpeg_size, 7u);
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[1], kW, kH, kW, kH, 4));
  // Onto itself: 1 and drawn again.
  Paint(windows_[1], RGB(0, 255, 0));
  EXPECT_TRUE(draw_test::ShowsColour(windows_[1], kW, kH, RGB(0, 255, 0)));
  EXPECT_EQ(BitMapCopy(2, 2), 1);
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[1], kW, kH, kW, kH, 4));
  BitDispWindReset(2);
  BitDispEnd();
  EXPECT_EQ(BitMapCopy(0, 2), 0);
  EXPECT_EQ(BitMapDisplay(0), 0);
}

TEST_F(Slots, TwoSlotsOnOneWindowNeitherLoopNorLoseItsProcedure) {
  WNDPROC own = ProcOf(windows_[1]);
  Load(3, 6);
  ASSERT_EQ(BitDispWindSet(3, windows_[1]), 1);
  ASSERT_EQ(BitDispWindSet(1, windows_[1]), 1);  // finds SlotWndProc installed already
  Paint(windows_[1], RGB(255, 0, 255));
  gui_test::pump();
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[1], kW, kH, kW, kH, 6));
  EXPECT_EQ(BitDispWindReset(1), 1);
  EXPECT_EQ(ProcOf(windows_[1]), SlotWndProc);
  EXPECT_EQ(BitDispWindReset(3), 1);
  EXPECT_EQ(ProcOf(windows_[1]), own);
}

// A window detached from slot 4 and attached to slot 5 shows slot 5's picture on repaint, not
// that of slot 4, which still records it.
TEST_F(Slots, AWindowMovedToAnotherSlotRepaintsThatSlot) {
  Load(4, 1);
  Load(5, 6);
  ASSERT_EQ(BitDispWindSet(4, windows_[2]), 1);
  ASSERT_EQ(BitDispWindReset(4), 1);
  ASSERT_EQ(BitDispWindSet(5, windows_[2]), 1);
  Paint(windows_[2], RGB(0, 0, 0));
  gui_test::pump();
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[2], kW, kH, kW, kH, 6));
  // Moved back, slot 4 wins again.
  ASSERT_EQ(BitDispWindReset(5), 1);
  ASSERT_EQ(BitDispWindSet(4, windows_[2]), 1);
  Paint(windows_[2], RGB(0, 0, 0));
  gui_test::pump();
  EXPECT_TRUE(draw_test::ShowsPattern(windows_[2], kW, kH, kW, kH, 1));
  BitDispWindReset(4);
}

// The slots ended and set up again while another thread loads, adjusts, copies, shows and
// stores them, and attaches and detaches a window that the windows' thread repaints: every call
// either finds the slots set up and does its work, or finds them ended and returns 0.
TEST_F(Slots, EndAndInitWhileAnotherThreadUsesTheSlots) {
  std::string jpeg = dir_.file("c.jpg"), bmp = dir_.file("c.bmp");
  ASSERT_TRUE(draw_test::WriteFile(jpeg, draw_test::CameraJpeg(160, 120, 1)));
  ASSERT_TRUE(draw_test::WriteFile(bmp, draw_test::PatternBmp(kW, kH, 2)));
  WNDPROC own = ProcOf(windows_[1]);
  constexpr int kRounds = 200;
  int rounds = 0;
  std::thread user([&] {
    for (int i = 0; i < kRounds; ++i) {
      JpegFileInfo info;
      EXPECT_LE(static_cast<uint32_t>(JpegFileSetMemory(0, jpeg.c_str(), &info)), 1u);
      EXPECT_LE(static_cast<uint32_t>(BitMapSetMemry(1, bmp.c_str())), 1u);
      EXPECT_LE(static_cast<uint32_t>(BitMapChange(0, 15, 10, 10, 10)), 1u);
      EXPECT_LE(static_cast<uint32_t>(BitMapMeshSet(1)), 1u);
      EXPECT_LE(static_cast<uint32_t>(BitMapCopy(0, 3)), 1u);
      EXPECT_LE(static_cast<uint32_t>(BitMapDisplay(2)), 1u);
      EXPECT_LE(static_cast<uint32_t>(JpgSetLib(dir_.path().c_str(), 0, "s")), 1u);
      EXPECT_LE(static_cast<uint32_t>(JpgWrtLib(dir_.path().c_str(), 1, "w")), 1u);
      EXPECT_EQ(BitDispWindSet(2, windows_[1]), 1);
      EXPECT_EQ(BitDispWindReset(2), 1);
      __atomic_add_fetch(&rounds, 1, __ATOMIC_RELEASE);
    }
  });
  // One end and set-up for every round of the other thread's, so that neither keeps the slots
  // to itself.
  for (int seen = 0; seen < kRounds;) {
    EXPECT_EQ(BitDispEnd(), 1);
    EXPECT_EQ(BitDispInit(windows_[0]), 1);
    InvalidateRect(windows_[1], nullptr, TRUE);
    gui_test::pump();
    while (__atomic_load_n(&rounds, __ATOMIC_ACQUIRE) == seen) std::this_thread::yield();
    seen = __atomic_load_n(&rounds, __ATOMIC_ACQUIRE);
  }
  user.join();
  gui_test::pump();
  EXPECT_EQ(ProcOf(windows_[1]), own);
}

TEST_F(Slots, LibraryEndEndsTheSlotsAndGivesTheWindowsBack) {
  WNDPROC own = ProcOf(windows_[2]);
  ASSERT_EQ(BitDispWindSet(0, windows_[2]), 1);
  EXPECT_EQ(Dll_End_Rtn(), 0);
  EXPECT_FALSE(bit_disp_state.ready);
  EXPECT_FALSE(slot_store.ready);
  EXPECT_EQ(ProcOf(windows_[2]), own);
  EXPECT_EQ(BitMapDisplay(0), 0);
}

}  // namespace
