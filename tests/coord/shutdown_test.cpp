// The coordination families at library shut-down: the marker, both heartbeats and both sides
// are ended, heartbeats first, so a reader of the block sees no heartbeat afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "coord/status_block.h"
#include "coord_support.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

namespace {

// After the library's end: no heartbeat is left to stop, neither side of the block is open (a
// send is refused with 1), and no process holds the marker.
void expect_all_ended(const coord_test::Numbers &n) {
  EXPECT_EQ(CntlHelsEnd(), 0);
  EXPECT_EQ(DspHelsEnd(), 0);
  EXPECT_EQ(Mapview_Send(0, 1), 1);
  EXPECT_EQ(OpenMap_Send(0, 1), 1);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 0);
}

TEST(CoordShutdown, EndsMarkerHeartbeatsAndBothSides) {
  coord_test::Numbers n = coord_test::fresh_numbers();
  char name[64];
  StatusBlockName(name, n.first, n.second);
  ASSERT_EQ(Dll_Start_Rtn(), 0);
  ASSERT_EQ(StartExec_Set(n.first, n.second), 0);
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  ASSERT_EQ(Mapview_Open(n.first, n.second), 0);
  ASSERT_EQ(CntlHelsGo(), 1);
  ASSERT_EQ(DspHelsGo(1), 1);
  HANDLE holder = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  ASSERT_NE(holder, nullptr);
  auto *block = static_cast<StatusBlock *>(MapViewOfFile(holder, FILE_MAP_WRITE, 0, 0, sizeof(StatusBlock)));
  ASSERT_NE(block, nullptr);

  ASSERT_EQ(Dll_End_Rtn(), 0);
  expect_all_ended(n);

  StatusBlock before;
  std::memcpy(&before, block, sizeof before);
  Sleep(2500);  // longer than a heartbeat period: a thread left running would have written
  EXPECT_EQ(std::memcmp(&before, block, sizeof before), 0);
  UnmapViewOfFile(block);
  CloseHandle(holder);
}

// The library ends while another thread of the host opens, uses and ends the coordination
// families: each shut-down ends what it finds running exactly once, whatever the other thread
// is doing, and afterwards nothing is left running or held.
TEST(CoordShutdown, EndsWhileAnotherThreadUsesTheFamilies) {
  coord_test::Numbers n = coord_test::fresh_numbers();
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop.load()) {
      Creat_Mapview_Opn(n.first, n.second);
      Mapview_Open(n.first, n.second);
      StartExec_Set(n.first, n.second);
      CntlHelsGo();
      DspHelsGo(1);
      Mapview_Send(1, 7);
      OpenMap_Recv(1);
      OpenMap_WrtChr(0, 0, "running");
      DspHelsEnd();
      CntlHelsEnd();
      EndExec_Set();
      Mapview_Close(0, 0);
      Creat_Mapview_Cls();
    }
  });
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(Dll_Start_Rtn(), 0);
    ASSERT_EQ(Dll_End_Rtn(), 0);
  }
  stop = true;
  host.join();
  ASSERT_EQ(Dll_Start_Rtn(), 0);
  ASSERT_EQ(Dll_End_Rtn(), 0);
  expect_all_ended(n);
#ifndef _WIN32
  unsigned events = 1, threads = 1, running = 1;
  EXPECT_TRUE(coord_test::wait_until([&] {
    capwin_test_sync_counts(&events, &threads, &running);
    return events == 0 && threads == 0 && running == 0;
  }));
#endif
}

}  // namespace
