// The hourly frame library writer, JpgLibAppend.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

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

TEST(Hourly, SetAsideNameTakenLeavesBothFiles) {
  ScratchDir dir;
  const Bytes old = OldLibrary(2), other = BuildLibrary(SomeFrames(1, 50, 7));
  ASSERT_TRUE(write_file(dir.file("CAPJPGLIB0.cap"), old));
  ASSERT_TRUE(write_file(dir.file("CAPSAV0_20000101_0930.cap"), other));
  EXPECT_EQ(0, Append(dir, 0, "x", FakeJpeg(100, 1)));
  EXPECT_EQ(old, read_file(dir.file("CAPJPGLIB0.cap")));
  EXPECT_EQ(other, read_file(dir.file("CAPSAV0_20000101_0930.cap")));
}

TEST(Hourly, ShortCurrentLibrary) {
  ScratchDir dir;
  std::string path = dir.file("CAPJPGLIB0.cap");
  const Bytes torn(10, 'J');
  ASSERT_TRUE(write_file(path, torn));
  EXPECT_EQ(0, Append(dir, 0, "x", FakeJpeg(100, 1)));
  EXPECT_EQ(torn, read_file(path));
  // Zero bytes: a creation cut short before its header; it becomes the library.
  ASSERT_TRUE(write_file(path, Bytes()));
  EXPECT_EQ(1, Append(dir, 0, "x", FakeJpeg(100, 1)));
  Bytes lib = read_file(path);
  EXPECT_TRUE(Verifies(lib));
  EXPECT_EQ(1u, HeaderOf(lib).record_count);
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

#ifndef _WIN32
// A sparse file just under the limit: the frame that would pass 2,147,483,647 bytes is refused.
TEST(Hourly, AppendPastTheLimitIsRefused) {
  ScratchDir dir;
  std::string path = dir.file("CAPJPGLIB0.cap");
  ASSERT_EQ(1, Append(dir, 0, "a", FakeJpeg(100, 1)));
  Bytes lib = read_file(path);
  CapLibHeader h = HeaderOf(lib);
  const uint32_t end = kCapMaxFileSize - 36 - 1000;
  h.end_offset = end;
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bytes[28];
    CapHeaderFormat(h, bytes);
    f.write(reinterpret_cast<const char *>(bytes), 28);
    f.seekp(end - 1);
    f.put('\0');
  }
  EXPECT_EQ(0, Append(dir, 0, "b", FakeJpeg(1001, 2)));
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(end, GetFileSize(file, nullptr));
  CloseHandle(file);
  EXPECT_EQ(1, Append(dir, 0, "c", FakeJpeg(1000, 3)));
  std::ifstream in(path, std::ios::binary);
  uint8_t bytes[28];
  in.read(reinterpret_cast<char *>(bytes), 28);
  CapLibHeader after{};
  CapHeaderParse(bytes, 28, &after);
  if (after.record_count != 2) GTEST_SKIP() << "the clock hour changed";
  EXPECT_EQ(kCapMaxFileSize, after.end_offset);
}
#endif
