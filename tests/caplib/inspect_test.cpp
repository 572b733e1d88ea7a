// Library creation and inspection: CaplibCreat, DspJpgInf, DspLibInf.
#include <gtest/gtest.h>

#include <cstring>

#include "capsupport.h"
#include "caplib_fixtures.h"
#include "test_support.h"

using namespace caplib_test;
using test_support::ScratchDir;

// The library stores its creation time to the minute, and the minute can turn while the call runs.
// The clock is therefore read on both sides of it, and the file may match the header built from
// either reading.
TEST(CaplibCreat, CreatesAnEmptyLibraryDatedNow) {
  ScratchDir dir;
  std::string path = dir.file("new.cap");
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  ASSERT_EQ(0, CaplibCreat(path.c_str()));
  GetLocalTime(&after);
  Bytes file = test_support::read_file(path);
  ASSERT_EQ(28u, file.size());
  CapLibHeader h = HeaderOf(file);
  CapLibHeader expected = CapHeaderEmpty(before.wYear, before.wMonth, before.wDay, before.wHour, before.wMinute);
  CapLibHeader expected_after = CapHeaderEmpty(after.wYear, after.wMonth, after.wDay, after.wHour, after.wMinute);
  uint8_t a[28], b[28];
  CapHeaderFormat(expected, a);
  CapHeaderFormat(expected_after, b);
  EXPECT_TRUE(std::memcmp(file.data(), a, 28) == 0 || std::memcmp(file.data(), b, 28) == 0);
  // With no records, the end lies directly behind the 28-byte header.
  EXPECT_EQ(28u, h.end_offset);
  EXPECT_TRUE(Verifies(file));
}

TEST(CaplibCreat, LeavesAnExistingFileAsItWas) {
  ScratchDir dir;
  std::string path = dir.file("old.cap");
  Bytes old = BuildLibrary(SomeFrames(2));
  ASSERT_TRUE(test_support::write_file(path, old));
  // Result 1 covers an existing file, a folder that does not exist and a null path alike; the byte
  // comparison shows the old library was not truncated.
  EXPECT_EQ(1, CaplibCreat(path.c_str()));
  EXPECT_EQ(old, test_support::read_file(path));
  EXPECT_EQ(1, CaplibCreat(dir.file("no-such-folder").append("/x.cap").c_str()));
  EXPECT_EQ(1, CaplibCreat(nullptr));
}

class Inspect : public ::testing::Test {
 protected:
  ScratchDir dir;
  CapLibInfo info;
  // The fill gives each byte a known value, so a test can tell what a call wrote from what it left
  // alone.
  void SetUp() override { std::memset(&info, 0x7E, sizeof info); }
  void Put(const std::string &name, const Bytes &bytes) { ASSERT_TRUE(test_support::write_file(dir.file(name), bytes)); }
  // Compares the whole struct, padding included, which works because both sides were filled by
  // memset and not member by member.
  bool Untouched() const {
    CapLibInfo fresh;
    std::memset(&fresh, 0x7E, sizeof fresh);
    return std::memcmp(&fresh, &info, sizeof info) == 0;
  }
};

TEST_F(Inspect, ReportsTheRecordCount) {
  Put("five.cap", BuildLibrary(SomeFrames(5)));
  Put("none.cap", BuildLibrary({}));
  ASSERT_EQ(1, DspJpgInf(dir.path().c_str(), "five.cap", &info));
  EXPECT_EQ(5, info.record_count);
  EXPECT_EQ(8, info.name_length);
  EXPECT_STREQ("five.cap", info.name);
  // Index 8 holds the terminator of the eight-character name, so 9 is the first byte behind it.
  EXPECT_EQ(0x7E, static_cast<unsigned char>(info.name[9]));  // the rest of the field untouched
  // The record still holds the 5 from the call before, so a 0 here must have been written by this
  // one.
  ASSERT_EQ(1, DspJpgInf(dir.path().c_str(), "none.cap", &info));
  EXPECT_EQ(0, info.record_count);
}

TEST_F(Inspect, FolderWithOrWithoutItsBackslash) {
  Put("a.cap", BuildLibrary(SomeFrames(1)));
  std::string with = dir.path() + "\\";
  ASSERT_EQ(1, DspJpgInf(with.c_str(), "a.cap", &info));
  EXPECT_EQ(1, info.record_count);
  ASSERT_EQ(1, DspJpgInf(dir.path().c_str(), "a.cap", &info));
  EXPECT_EQ(1, info.record_count);
}

// 59 + 4 gives 63 characters, which are stored whole with their terminator. 66 + 4 gives 70, which
// are cut to 64; that name is compared by length because no terminator is promised behind it.
TEST_F(Inspect, NameLengthAt63And70) {
  std::string n63 = std::string(59, 'a') + ".cap";
  std::string n70 = std::string(66, 'b') + ".cap";
  Put(n63, BuildLibrary({}));
  Put(n70, BuildLibrary({}));
  ASSERT_EQ(1, DspJpgInf(dir.path().c_str(), n63.c_str(), &info));
  EXPECT_EQ(63, info.name_length);
  EXPECT_EQ(n63, std::string(info.name));
  // Without a fresh fill, remains of the 63-character name could pass for output of the next call.
  std::memset(&info, 0x7E, sizeof info);
  ASSERT_EQ(1, DspJpgInf(dir.path().c_str(), n70.c_str(), &info));
  EXPECT_EQ(64, info.name_length);
  EXPECT_EQ(n70.substr(0, 64), std::string(info.name, 64));
}

// The camera number goes into the file name in decimal, minus sign included.
TEST_F(Inspect, CurrentLibraryOfACamera) {
  Put("CAPJPGLIB3.cap", BuildLibrary(SomeFrames(2)));
  ASSERT_EQ(1, DspLibInf(dir.path().c_str(), 3, &info));
  EXPECT_EQ(2, info.record_count);
  EXPECT_EQ(14, info.name_length);
  EXPECT_STREQ("CAPJPGLIB3.cap", info.name);
  Put("CAPJPGLIB-2.cap", BuildLibrary({}));
  ASSERT_EQ(1, DspLibInf(dir.path().c_str(), -2, &info));
  EXPECT_STREQ("CAPJPGLIB-2.cap", info.name);
}

// Every way of not being usable leaves the caller's record as it was.
TEST_F(Inspect, UnusableFilesGiveZeroAndLeaveTheRecord) {
  // One byte short of a header.
  Put("short.cap", Bytes(27, 'J'));
  Put("empty.cap", Bytes());
  // Folder, separator and name come to more than 1023 characters together.
  std::string long_folder = dir.path() + "\\" + std::string(1000, 'd');
  std::string long_name(30, 'n');
  const struct {
    const char *folder;
    const char *name;
  } cases[] = {{dir.path().c_str(), "missing.cap"},
               {dir.path().c_str(), "short.cap"},
               {dir.path().c_str(), "empty.cap"},
               {long_folder.c_str(), long_name.c_str()},
               {nullptr, "a.cap"}};
  for (const auto &c : cases) {
    EXPECT_EQ(0, DspJpgInf(c.folder, c.name, &info)) << (c.name ? c.name : "");
    EXPECT_TRUE(Untouched());
  }
  // No library was made for camera 9.
  EXPECT_EQ(0, DspLibInf(dir.path().c_str(), 9, &info));
  EXPECT_TRUE(Untouched());
}

#ifndef _WIN32
// Windows itself refuses paths past MAX_PATH characters, so the buffer's edge is tried natively.
TEST_F(Inspect, JoinedPathOfExactly1023CharactersIsOpened) {
  // "\\." pieces keep naming the same folder while they lengthen the path.
  std::string folder = dir.path();
  // Each added piece is two characters long, so the name's length must have the same parity as the
  // room left for it. With a folder of 20 characters, 1002 remain: "xy.cap" makes 27 in all, and
  // 498 pieces fill the other 996.
  std::string name = (1023 - folder.size() - 1) % 2 == 0 ? "xy.cap" : "x.cap";
  Put(name, BuildLibrary(SomeFrames(1)));
  while (folder.size() + 1 + name.size() < 1023) folder += "\\.";
  ASSERT_EQ(1023u, folder.size() + 1 + name.size());
  EXPECT_EQ(1, DspJpgInf(folder.c_str(), name.c_str(), &info));
  // Still the same folder and file, but the path is now 1025 characters long and is refused.
  folder += "\\.";
  EXPECT_EQ(0, DspJpgInf(folder.c_str(), name.c_str(), &info));
}
#endif
