// The hourly frame library writer, JpgLibAppend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "caplib/hourly.h"
#include "caplib_fixtures.h"
#include "test_support.h"
#include "win.h"
#ifndef _WIN32
#include "capwin_test.h"
#endif

using namespace caplib_test;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

int32_t Append(const ScratchDir &dir, int camera, const char *label, const Bytes &jpeg) {
  return JpgLibAppend(dir.path().c_str(), camera, label, jpeg.data(), static_cast<uint32_t>(jpeg.size()));
}

// A library dated in an hour that is surely not the current one.
Bytes OldLibrary(uint32_t records) { return BuildLibrary(SomeFrames(records), 2000, 1, 1, 9, 30); }

// The names of the set-aside libraries of a camera in the folder, sorted.
std::vector<std::string> SetAsideFiles(const ScratchDir &dir, int camera) {
  std::vector<std::string> names;
  const std::string prefix = "CAPSAV" + std::to_string(camera) + "_";
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Length and header of a file too large to read whole.
uint32_t FileLength(const std::string &path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(file, nullptr);
  CloseHandle(file);
  return size;
}
CapLibHeader LibraryHeaderOnDisk(const std::string &path) {
  CapLibHeader h{};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return h;
  uint8_t bytes[kCapHeaderSize];
  DWORD got = 0;
  if (ReadFile(file, bytes, kCapHeaderSize, &got, nullptr)) CapHeaderParse(bytes, got, &h);
  CloseHandle(file);
  return h;
}

}  // namespace

#ifndef _WIN32
class HourlyClock : public ::testing::Test {
 protected:
  ScratchDir dir;
  void TearDown() override { capwin_test_set_clock(nullptr, 0); }
  void At(int year, int month, int day, int hour, int minute) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year), t.wMonth = static_cast<WORD>(month), t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour), t.wMinute = static_cast<WORD>(minute);
    capwin_test_set_clock(&t, 0);
  }
  Bytes Current(int camera = 0) { return read_file(dir.file("CAPJPGLIB" + std::to_string(camera) + ".cap")); }
};

TEST_F(HourlyClock, AppendsWithinTheHourAndSetsAsideOnTheNext) {
  const Bytes a = FakeJpeg(1000, 1), b = FakeJpeg(700, 2), c = FakeJpeg(555, 3), d = FakeJpeg(300, 4);
  At(2024, 7, 3, 10, 15);
  ASSERT_EQ(1, Append(dir, 0, "2024/07/03 10:15:00", a));
  Bytes lib = Current();
  ASSERT_EQ(64u + 1000, lib.size());
  CapLibHeader h = HeaderOf(lib);
  EXPECT_EQ(2024, h.created_year);
  EXPECT_EQ(7, h.created_month);
  EXPECT_EQ(3, h.created_day);
  EXPECT_EQ(10, h.created_hour);
  EXPECT_EQ(15, h.created_minute);
  EXPECT_EQ(1u, h.record_count);

  At(2024, 7, 3, 10, 59);
  ASSERT_EQ(1, Append(dir, 0, "2024/07/03 10:59:00", b));
  lib = Current();
  EXPECT_EQ(2u, HeaderOf(lib).record_count);
  EXPECT_TRUE(Verifies(lib));

  At(2024, 7, 3, 11, 0);
  ASSERT_EQ(1, Append(dir, 0, "2024/07/03 11:00:00", c));
  EXPECT_EQ(lib, read_file(dir.file("CAPSAV0_20240703_1015.cap")));
  Bytes fresh = Current();
  h = HeaderOf(fresh);
  EXPECT_EQ(11, h.created_hour);
  EXPECT_EQ(0, h.created_minute);
  auto recs = StoredRecords(fresh);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(1u, recs[0].header.record_no);
  EXPECT_EQ(28u, recs[0].header.prev_offset);
  EXPECT_EQ(c, recs[0].jpeg);

  At(2024, 7, 4, 11, 0);  // the same hour of the next day rotates too
  ASSERT_EQ(1, Append(dir, 0, "2024/07/04 11:00:00", d));
  EXPECT_EQ(fresh, read_file(dir.file("CAPSAV0_20240703_1100.cap")));
  EXPECT_EQ(1u, HeaderOf(Current()).record_count);
}

TEST_F(HourlyClock, ClockGoingBackRotatesAndMinutesNeverDo) {
  At(2024, 7, 3, 10, 0);
  ASSERT_EQ(1, Append(dir, 1, "", FakeJpeg(10, 1)));
  At(2024, 7, 3, 10, 59);
  ASSERT_EQ(1, Append(dir, 1, "", FakeJpeg(10, 2)));
  EXPECT_EQ(2u, HeaderOf(Current(1)).record_count);
  At(2024, 7, 3, 9, 30);
  ASSERT_EQ(1, Append(dir, 1, "", FakeJpeg(10, 3)));
  EXPECT_TRUE(test_support::file_exists(dir.file("CAPSAV1_20240703_1000.cap")));
  EXPECT_EQ(9, HeaderOf(Current(1)).created_hour);
}

TEST_F(HourlyClock, CurrentHourLibraryThatIsNoLibraryIsLeftAlone) {
  At(2024, 7, 3, 10, 20);
  Bytes bad = BuildLibrary(SomeFrames(1), 2024, 7, 3, 10, 5);
  bad[0] = 'B', bad[1] = 'M';
  ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), bad));
  EXPECT_EQ(0, Append(dir, 0, "x", FakeJpeg(50, 1)));
  EXPECT_EQ(bad, Current());
  // Offsets that do not fit the file: an append at end_offset could overwrite stored bytes or leave
  // a gap, so the frame is refused and the library left as it was.
  const Bytes good = BuildLibrary(SomeFrames(2), 2024, 7, 3, 10, 5);
  for (uint32_t end : {20u, static_cast<uint32_t>(good.size()) + 1}) {
    Bytes lib = good;
    CapLibHeader h = HeaderOf(lib);
    h.end_offset = end;
    PutHeader(&lib, h);
    ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), lib));
    EXPECT_EQ(0, Append(dir, 0, "x", FakeJpeg(50, 1))) << end;
    EXPECT_EQ(lib, Current()) << end;
  }
  ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), bad));
  // The same file dated in another hour is set aside without a look at its signature.
  At(2024, 7, 3, 11, 20);
  EXPECT_EQ(1, Append(dir, 0, "x", FakeJpeg(50, 1)));
  EXPECT_EQ(bad, read_file(dir.file("CAPSAV0_20240703_1005.cap")));
  EXPECT_EQ(1u, HeaderOf(Current()).record_count);
}

// A clock set back and forth again makes set-aside names clash: each clash takes the next
// number, and no hour after it is refused.
TEST_F(HourlyClock, SetAsideClashesNeverStopTheCamera) {
  const struct {
    int hour, minute;
    const char *aside;  // the name the library before this frame gets, or null
  } steps[] = {
      {10, 15, nullptr},
      {11, 0, "CAPSAV0_20240703_1015.cap"},
      {10, 15, "CAPSAV0_20240703_1100.cap"},     // the clock went back
      {11, 0, "CAPSAV0_20240703_1015-2.cap"},    // the same creation time as the first
      {10, 15, "CAPSAV0_20240703_1100-2.cap"},
      {11, 0, "CAPSAV0_20240703_1015-3.cap"},
      {12, 30, "CAPSAV0_20240703_1100-3.cap"},
  };
  uint32_t seed = 0;
  Bytes before;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.aside ? step.aside : "first");
    At(2024, 7, 3, step.hour, step.minute);
    const Bytes frame = FakeJpeg(200, ++seed);
    ASSERT_EQ(1, Append(dir, 0, "x", frame));
    if (step.aside) EXPECT_EQ(before, read_file(dir.file(step.aside)));
    before = Current();
    auto recs = StoredRecords(before);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(frame, recs[0].jpeg);
  }
  EXPECT_EQ(6u, SetAsideFiles(dir, 0).size());
}
#endif

TEST(Hourly, LibraryOfAnotherHourIsSetAsideUnchanged) {
  ScratchDir dir;
  const Bytes old = OldLibrary(3);
  ASSERT_TRUE(write_file(dir.file("CAPJPGLIB2.cap"), old));
  const Bytes frame = FakeJpeg(4321, 9);
  ASSERT_EQ(1, Append(dir, 2, "2024/07/03 11:00:00", frame));
  EXPECT_EQ(old, read_file(dir.file("CAPSAV2_20000101_0930.cap")));
  Bytes fresh = read_file(dir.file("CAPJPGLIB2.cap"));
  EXPECT_TRUE(Verifies(fresh));
  EXPECT_EQ(64u + 4321, fresh.size());
  EXPECT_EQ(frame, StoredRecords(fresh).at(0).jpeg);
}

TEST(Hourly, FirstFrameInAnEmptyFolderThenASecond) {
  ScratchDir dir;
  const Bytes a = FakeJpeg(200, 1), b = FakeJpeg(300, 2);
  ASSERT_EQ(1, Append(dir, 0, "2024/07/03 10:15:00", a));
  ASSERT_EQ(1, Append(dir, 0, "2024/07/03 10:15:01", b));
  Bytes lib = read_file(dir.file("CAPJPGLIB0.cap"));
  if (HeaderOf(lib).record_count == 1) GTEST_SKIP() << "the clock hour changed between the two frames";
  ASSERT_TRUE(Verifies(lib));
  auto recs = StoredRecords(lib);
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(a, recs[0].jpeg);
  EXPECT_EQ(b, recs[1].jpeg);
  EXPECT_EQ(28u, recs[1].header.prev_offset);
  EXPECT_EQ(lib.size(), recs[1].header.next_offset);
}

TEST(Hourly, LabelsArePaddedWithNulAndCutAt19) {
  const struct {
    const char *label;
    std::string stored;
  } cases[] = {
      {"", std::string(20, '\0')},
      {"2024/07/03 10:15:00", std::string("2024/07/03 10:15:00") + '\0'},
      {"2024/07/03 10:15:00 and more", std::string("2024/07/03 10:15:00") + '\0'},
      {nullptr, std::string(20, '\0')},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_EQ(1, Append(dir, 0, c.label, FakeJpeg(64, 1)));
    auto recs = StoredRecords(read_file(dir.file("CAPJPGLIB0.cap")));
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(c.stored, Stamp20(recs[0].header));
  }
}

TEST(Hourly, OpenCurrentLibraryIsNeitherReplacedNorWritten) {
  ScratchDir dir;
  std::string path = dir.file("CAPJPGLIB0.cap");
  ASSERT_EQ(1, Append(dir, 0, "a", FakeJpeg(100, 1)));
  Bytes before = read_file(path);
  // Held open the way the viewer holds it.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(0, Append(dir, 0, "b", FakeJpeg(100, 2)));
  CloseHandle(held);
  EXPECT_EQ(before, read_file(path));
  // An old library held open is neither set aside nor replaced.
  ASSERT_TRUE(write_file(path, OldLibrary(2)));
  held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(0, Append(dir, 0, "c", FakeJpeg(100, 3)));
  CloseHandle(held);
  EXPECT_EQ(OldLibrary(2), read_file(path));
  EXPECT_FALSE(test_support::file_exists(dir.file("CAPSAV0_20000101_0930.cap")));
}

// A set-aside name that exists already (a restored copy, a clock set back) takes the first free
// name of the numbered form; every file that was there stays as it was.
TEST(Hourly, SetAsideNameTakenGoesToTheFirstFreeNumber) {
  ScratchDir dir;
  const Bytes old = OldLibrary(2), other = BuildLibrary(SomeFrames(1, 50, 7)), third = BuildLibrary(SomeFrames(2, 60, 8));
  ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), old));
  ASSERT_TRUE(write_file(dir.file("CAPSAV0_20000101_0930.cap"), other));
  ASSERT_TRUE(write_file(dir.file("CAPSAV0_20000101_0930-2.cap"), third));
  const Bytes frame = FakeJpeg(100, 1);
  EXPECT_EQ(1, Append(dir, 0, "x", frame));
  EXPECT_EQ(old, read_file(dir.file("CAPSAV0_20000101_0930-3.cap")));
  EXPECT_EQ(other, read_file(dir.file("CAPSAV0_20000101_0930.cap")));
  EXPECT_EQ(third, read_file(dir.file("CAPSAV0_20000101_0930-2.cap")));
  auto recs = StoredRecords(read_file(dir.file("CAPJPGLIB0.cap")));
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(frame, recs[0].jpeg);
}

// A current library of 1 to 27 bytes holds no header and no frame: it is set aside, never
// written, under a numbered name of the present time, and a new library takes the frame.
TEST(Hourly, CurrentLibraryTooShortForAHeaderIsSetAside) {
  for (uint32_t length = 1; length < kCapHeaderSize; ++length) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    const Bytes torn(length, 'J');
    ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), torn));
    const Bytes frame = FakeJpeg(100, length);
    ASSERT_EQ(1, Append(dir, 0, "x", frame));
    std::vector<std::string> aside = SetAsideFiles(dir, 0);
    ASSERT_EQ(1u, aside.size());
    EXPECT_EQ(aside[0].size(), std::string("CAPSAV0_20240703_1015-2.cap").size()) << aside[0];
    EXPECT_EQ(aside[0].substr(aside[0].size() - 6), "-2.cap");
    EXPECT_EQ(torn, read_file(dir.file(aside[0])));
    Bytes lib = read_file(dir.file("CAPJPGLIB0.cap"));
    EXPECT_TRUE(Verifies(lib));
    auto recs = StoredRecords(lib);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(frame, recs[0].jpeg);
  }
  // Zero bytes: a creation cut short before its header; it becomes the library.
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), Bytes()));
  EXPECT_EQ(1, Append(dir, 0, "x", FakeJpeg(100, 1)));
  Bytes lib = read_file(dir.file("CAPJPGLIB0.cap"));
  EXPECT_TRUE(Verifies(lib));
  EXPECT_EQ(1u, HeaderOf(lib).record_count);
  EXPECT_TRUE(SetAsideFiles(dir, 0).empty());
}

TEST(Hourly, FrameSizesAndArguments) {
  ScratchDir dir;
  EXPECT_EQ(1, Append(dir, 0, "empty frame", Bytes()));
  EXPECT_EQ(1, Append(dir, 0, "largest", FakeJpeg(kCapFrameBufferSize, 1)));
  EXPECT_EQ(0, Append(dir, 0, "too large", FakeJpeg(kCapFrameBufferSize + 1, 1)));
  EXPECT_EQ(0, JpgLibAppend(dir.path().c_str(), 0, "x", nullptr, 10));
  EXPECT_EQ(0, JpgLibAppend(nullptr, 0, "x", nullptr, 0));
  Bytes lib = read_file(dir.file("CAPJPGLIB0.cap"));
  if (HeaderOf(lib).record_count == 2) {  // an empty frame keeps every invariant; it just is no JPEG
    auto found = Problems(lib);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(kCapNoJpegMarker, found[0].kind);
  }
  EXPECT_EQ(0, JpgLibAppend(dir.file("missing-folder").c_str(), 0, "x", nullptr, 0));
  std::string long_folder = dir.path() + "\\" + std::string(2048 - dir.path().size() - 14, 'f');
  EXPECT_EQ(0, JpgLibAppend(long_folder.c_str(), 0, "x", nullptr, 0));
}

TEST(Hourly, AppendAfterAnInterruptedAppendOverwritesItsTail) {
  ScratchDir dir;
  std::string path = dir.file("CAPJPGLIB0.cap");
  ASSERT_EQ(1, Append(dir, 0, "a", FakeJpeg(100, 1)));
  Bytes lib = read_file(path);
  Bytes torn = lib;
  torn.insert(torn.end(), 30, 0x33);  // half a record header
  ASSERT_TRUE(write_file(path, torn));
  ASSERT_EQ(1, Append(dir, 0, "b", FakeJpeg(100, 2)));
  Bytes after = read_file(path);
  if (HeaderOf(after).record_count == 1) GTEST_SKIP() << "the clock hour changed";
  EXPECT_TRUE(Verifies(after));
  EXPECT_EQ(2u, StoredRecords(after).size());
}

// A sparse library just under the limit: a frame that fits exactly is appended (the file is then
// 2,147,483,647 bytes); the next frame sets it aside as at an hour change and starts a new
// current library that stores it.
TEST(Hourly, LibraryAtTheLimitIsSetAsideAndRecordingGoesOn) {
  ScratchDir dir;
  std::string path = dir.file("CAPJPGLIB0.cap");
  ASSERT_EQ(1, Append(dir, 0, "a", FakeJpeg(100, 1)));
  CapLibHeader h = HeaderOf(read_file(path));
  const uint32_t end = kCapMaxFileSize - 36 - 1000;
  h.end_offset = end;
  uint8_t bytes[28];
  CapHeaderFormat(h, bytes);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(file, bytes, 28, &put, nullptr));
  ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file, static_cast<LONG>(end - 1), nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(file, "", 1, &put, nullptr));  // the rest is a hole
  CloseHandle(file);

  const Bytes fits = FakeJpeg(1000, 3), next = FakeJpeg(10, 4);
  ASSERT_EQ(1, Append(dir, 0, "b", fits));
  CapLibHeader full = LibraryHeaderOnDisk(path);
  if (full.record_count != 2) GTEST_SKIP() << "the clock hour changed";
  EXPECT_EQ(kCapMaxFileSize, full.end_offset);
  EXPECT_EQ(kCapMaxFileSize, FileLength(path));

  ASSERT_EQ(1, Append(dir, 0, "c", next));
  char name[64];
  ASSERT_TRUE(CapSetAsideName(0, full, name, sizeof name));
  const std::string aside = dir.file(name);
  if (!test_support::file_exists(aside)) GTEST_SKIP() << "the clock hour changed";
  EXPECT_EQ(kCapMaxFileSize, FileLength(aside));
  CapLibHeader kept = LibraryHeaderOnDisk(aside);
  EXPECT_EQ(2u, kept.record_count);
  EXPECT_EQ(kCapMaxFileSize, kept.end_offset);
  std::remove(aside.c_str());
  Bytes fresh = read_file(path);
  EXPECT_TRUE(Verifies(fresh));
  auto recs = StoredRecords(fresh);
  ASSERT_EQ(1u, recs.size());
  EXPECT_EQ(next, recs[0].jpeg);
}
