// Sharing between processes: a library held open by one process (as the viewer holds it) is not
// written by the hourly writer of another, and a merge of a file into itself is refused.
#include <gtest/gtest.h>

#include "capsupport.h"
#include "caplib/hourly.h"
#include "caplib_fixtures.h"
#include "test_support.h"
#include "win.h"

using namespace caplib_test;
using test_support::read_file;
using test_support::ScratchDir;

// argv: folder. Exit code: JpgLibAppend's result.
CHILD_MAIN(append_one) {
  if (argc < 1) return 100;
  Bytes frame = FakeJpeg(2000, 5);
  return JpgLibAppend(argv[0], 0, "2024/07/03 10:15:00", frame.data(), static_cast<uint32_t>(frame.size()));
}

TEST(Sharing, WriterInAnotherProcessLeavesAHeldLibrary) {
  ScratchDir dir;
  std::string path = dir.file("CAPJPGLIB0.cap");
  ASSERT_EQ(1, test_support::spawn_child("append_one", {dir.path()}));
  Bytes before = read_file(path);
  ASSERT_TRUE(Verifies(before));
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(0, test_support::spawn_child("append_one", {dir.path()}));
  CloseHandle(held);
  EXPECT_EQ(before, read_file(path));
  EXPECT_EQ(1, test_support::spawn_child("append_one", {dir.path()}));
}

TEST(Sharing, InspectorsAndMergeWhileAnotherOpenHoldsTheLibrary) {
  ScratchDir dir;
  std::string path = dir.file("lib.cap");
  ASSERT_TRUE(test_support::write_file(path, BuildLibrary(SomeFrames(2))));
  ASSERT_TRUE(test_support::write_file(dir.file("dst.cap"), BuildLibrary({})));
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  CapLibInfo info{};
  EXPECT_EQ(0, DspJpgInf(dir.path().c_str(), "lib.cap", &info));
  EXPECT_EQ(1, CapLibAdd(dir.path().c_str(), "lib.cap", dir.path().c_str(), "dst.cap"));
  EXPECT_EQ(3, CapLibAdd(dir.path().c_str(), "dst.cap", dir.path().c_str(), "lib.cap"));
  CloseHandle(held);
  EXPECT_EQ(1, DspJpgInf(dir.path().c_str(), "lib.cap", &info));
  EXPECT_EQ(2, info.record_count);
}
