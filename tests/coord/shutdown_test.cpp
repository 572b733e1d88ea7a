// The coordination families at library shut-down: the marker, both heartbeats and both sides
// are ended, heartbeats first, so a reader of the block sees no heartbeat afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "coord/status_block.h"
#include "coord_support.h"

namespace {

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
  EXPECT_EQ(CntlHelsEnd(), 0);
  EXPECT_EQ(DspHelsEnd(), 0);
  EXPECT_EQ(Mapview_Send(0, 1), 1);
  EXPECT_EQ(OpenMap_Send(0, 1), 1);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 0);

  StatusBlock before;
  std::memcpy(&before, block, sizeof before);
  Sleep(2500);  // longer than a heartbeat period: a thread left running would have written
  EXPECT_EQ(std::memcmp(&before, block, sizeof before), 0);
  UnmapViewOfFile(block);
  CloseHandle(holder);
}

}  // namespace
