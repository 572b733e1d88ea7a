// The status block between real processes: a child of this executable plays a display against
// the test's control side, or the control process against the test's display side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "coord_support.h"

using coord_test::arg;
using coord_test::Numbers;
using coord_test::str;
using coord_test::wait_until;

namespace {

// A display on channel ch: signals that it holds the block (bin3 = 77), then waits for the
// control's go (bin2 = 1), checks what came down and answers up.
CHILD_MAIN(display_exchange) {
  int first = arg(argv, 0), second = arg(argv, 1), ch = arg(argv, 2);
  if (!wait_until([&] { return Mapview_Open(first, second) == 0; })) return 10;
  OpenMap_SetBin(3, ch, 77);
  if (!wait_until([&] { return OpenMap_GetBin(2, ch) == 1; })) return 11;
  if (OpenMap_Recv(ch) != 1234) return 12;
  if (OpenMap_Recv(ch) != -1) return 13;
  if (OpenMap_GetBin(0, 0) != 4444) return 14;
  OpenMap_WrtChr(0, 0, "from the display");
  OpenMap_Send(ch, 4321);
  OpenMap_SetBin(3, ch, 78);
  Mapview_Close(0, 0);
  return 0;
}

TEST(StatusBlockProcesses, ControlAndDisplayExchangeValuesMessagesAndText) {
  Numbers n = coord_test::fresh_numbers();
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("display_exchange", {str(n.first), str(n.second), "2"}, &pi));
  ASSERT_TRUE(wait_until([] { return Mapview_GetBin(3, 2) == 77; }));
  EXPECT_EQ(Mapview_Send(2, 1234), 0);
  EXPECT_EQ(Mapview_SetBin(0, 0, 4444), 0);
  EXPECT_EQ(Mapview_SetBin(2, 2, 1), 0);
  EXPECT_TRUE(wait_until([] { return Mapview_GetBin(3, 2) == 78; }));
  EXPECT_EQ(Mapview_Recv(2), 4321);
  coord_test::TextWindow w;
  EXPECT_EQ(Mapview_GetChr(0, 0, w.hwnd), 0);
  EXPECT_EQ(w.text(), "from the display");
  EXPECT_EQ(coord_test::finish_child(&pi), 0);
  Creat_Mapview_Cls();
}

// The control process: creates the block, says so in bin0, waits for the display's message and
// answers it, then holds the block until the display is done (bin1 = 2).
CHILD_MAIN(control_exchange) {
  int first = arg(argv, 0), second = arg(argv, 1);
  Creat_Mapview_Opn(first, second);
  Mapview_SetBin(0, 0, 1);
  int32_t got = -1;
  if (!wait_until([&] { return (got = Mapview_Recv(1)) != -1; })) return 10;
  if (got != 55) return 11;
  Mapview_Send(1, got + 1);
  Mapview_WrtChr(0, 0, "from the control");
  Mapview_SetBin(1, 0, 1);
  if (!wait_until([&] { return Mapview_GetBin(1, 0) == 2; })) return 12;
  Creat_Mapview_Cls();
  return 0;
}

TEST(StatusBlockProcesses, DisplaySideAgainstAControlProcess) {
  Numbers n = coord_test::fresh_numbers();
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("control_exchange", {str(n.first), str(n.second)}, &pi));
  ASSERT_TRUE(wait_until([&] { return Mapview_Open(n.first, n.second) == 0; }));
  ASSERT_TRUE(wait_until([] { return OpenMap_GetBin(0, 0) == 1; }));
  EXPECT_EQ(OpenMap_Send(1, 55), 0);
  EXPECT_TRUE(wait_until([] { return OpenMap_GetBin(1, 0) == 1; }));
  EXPECT_EQ(OpenMap_Recv(1), 56);
  coord_test::TextWindow w;
  OpenMap_GetChr(0, 0, w.hwnd);
  EXPECT_EQ(w.text(), "from the control");
  OpenMap_SetBin(1, 0, 2);
  EXPECT_EQ(coord_test::finish_child(&pi), 0);
  // The control closed its side; the display still holds the block and goes on using it.
  EXPECT_EQ(OpenMap_SetBin(0, 0, 9), 0);
  EXPECT_EQ(OpenMap_GetBin(0, 0), 9);
  Mapview_Close(0, 0);
}

// A display that holds the block and waits for the control to create it again.
CHILD_MAIN(display_rezero) {
  int first = arg(argv, 0), second = arg(argv, 1);
  if (!wait_until([&] { return Mapview_Open(first, second) == 0; })) return 10;
  if (!wait_until([] { return OpenMap_GetBin(2, 1) == 5; })) return 11;  // the message is there
  OpenMap_SetBin(3, 1, 1);
  if (!wait_until([] { return OpenMap_GetBin(2, 1) == 9; })) return 12;  // set after the new zeroing
  if (OpenMap_Recv(1) != -1) return 13;
  if (OpenMap_GetBin(3, 1) != 0) return 14;
  return 0;
}

TEST(StatusBlockProcesses, CreatingAgainZeroesTheBlockADisplayHolds) {
  Numbers n = coord_test::fresh_numbers();
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("display_rezero", {str(n.first), str(n.second)}, &pi));
  Mapview_Send(1, 5);
  Mapview_SetBin(2, 1, 5);
  ASSERT_TRUE(wait_until([] { return Mapview_GetBin(3, 1) == 1; }));
  Creat_Mapview_Cls();
  EXPECT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  Mapview_SetBin(2, 1, 9);
  EXPECT_EQ(coord_test::finish_child(&pi), 0);
  Creat_Mapview_Cls();
}

CHILD_MAIN(display_hold) {
  int first = arg(argv, 0), second = arg(argv, 1);
  if (!wait_until([&] { return Mapview_Open(first, second) == 0; })) return 10;
  OpenMap_SetBin(3, 0, 1);
  for (;;) {
    OpenMap_Send(0, 7);
    Sleep(1);
  }
}

TEST(StatusBlockProcesses, AKilledDisplayLeavesTheControlSideWorking) {
  Numbers n = coord_test::fresh_numbers();
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("display_hold", {str(n.first), str(n.second)}, &pi));
  ASSERT_TRUE(wait_until([] { return Mapview_GetBin(3, 0) == 1; }));
  coord_test::kill_child(&pi);
  EXPECT_EQ(Mapview_Recv(0), 7);
  EXPECT_EQ(Mapview_Send(0, 8), 0);
  EXPECT_EQ(Mapview_Open(n.first, n.second), 0);
  EXPECT_EQ(OpenMap_Recv(0), 8);
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
  EXPECT_EQ(Mapview_Open(n.first, n.second), 1) << "the dead display holds nothing";
}

TEST(StatusBlockProcesses, ABlockLeftByAKilledControlIsGone) {
  Numbers n = coord_test::fresh_numbers();
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("control_exchange", {str(n.first), str(n.second)}, &pi));
  ASSERT_TRUE(wait_until([&] {
    if (Mapview_Open(n.first, n.second) != 0) return false;
    Mapview_Close(0, 0);
    return true;
  }));
  coord_test::kill_child(&pi);
  EXPECT_EQ(Mapview_Open(n.first, n.second), 1);
}

// Creates the block and ends without closing anything.
CHILD_MAIN(control_exit) {
  Creat_Mapview_Opn(arg(argv, 0), arg(argv, 1));
  Mapview_SetBin(0, 0, 1);
  return 0;
}

TEST(StatusBlockProcesses, AControlThatEndsWithoutClosingLeavesNoBlock) {
  Numbers n = coord_test::fresh_numbers();
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("control_exit", {str(n.first), str(n.second)}, &pi));
  ASSERT_EQ(coord_test::finish_child(&pi), 0);
  EXPECT_EQ(Mapview_Open(n.first, n.second), 1);
}

}  // namespace
