// The drive report: grouping, and natively the whole report from a mount table the test
// supplies (types, order, sizes of several TB, the Shift-JIS text, the 1,023-character bound).
#include <gtest/gtest.h>

#include <string>

#include "coord_support.h"
#include "panel/drive_report.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

namespace {

// The cases sit on both sides of each new comma (999 and 1,000, 999,999 and 1,000,000), just past
// 32 bits and at the largest 64-bit value. That last text has 20 digits, 6 commas and the blank,
// 27 characters, so it fits in out with its NUL.
TEST(GroupDigits, CommasBetweenGroupsOfThreeBehindOneBlank) {
  const struct {
    unsigned long long n;
    const char *text;
  } cases[] = {{0, " 0"},           {12, " 12"},          {999, " 999"},
               {1000, " 1,000"},    {999999, " 999,999"}, {1000000, " 1,000,000"},
               {4294967296ull, " 4,294,967,296"}, {18446744073709551615ull, " 18,446,744,073,709,551,615"}};
  for (const auto &c : cases) {
    char out[40];
    GroupDigits(c.n, out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(DriveReport, ListsEveryPresentDriveInLetterOrder) {
  coord_test::TextWindow w;
  EXPECT_EQ(Disk_Inf_Disp(w.hwnd), 0);
  std::string report = w.text();
  EXPECT_LE(report.size(), 1023u);
  DWORD mask = GetLogicalDrives();
  // Each search starts behind the previous hit, so a drive listed out of letter order is not
  // found.
  size_t at = 0;
  for (int n = 0; n < 26; ++n) {
    // Bit n of the mask stands for the letter 'A' + n; absent drives are passed over.
    if (!(mask & (1u << n))) continue;
    std::string root = std::string(1, static_cast<char>('A' + n)) + ":\\  : ";
    size_t found = report.find(root, at);
    // This runs on the real drives of the machine. A report of 900 characters or more may have
    // been cut at its bound, so a missing drive counts as an error only in a shorter one.
    if (report.size() < 900) {
      ASSERT_NE(found, std::string::npos) << root;
    }
    if (found == std::string::npos) break;
    EXPECT_GE(found, at);
    at = found + 1;
  }
}

#ifndef _WIN32
class DriveReportTable : public ::testing::Test {
 protected:
  // Takes the test's table away again, so that the next test does not see its drives.
  void TearDown() override { capwin_test_set_mount_table(nullptr); }
  std::string report() {
    coord_test::TextWindow w;
    EXPECT_EQ(Disk_Inf_Disp(w.hwnd), 0);
    return w.text();
  }
};

TEST_F(DriveReportTable, TypesOrderAndSizes) {
  // Letters follow the order of the lines, not the device names: sdb1 comes first and becomes A.
  // The two extra numbers on the sda1 line are its total and free bytes. Only the fixed drive gets
  // size lines, and the type that matches no known kind gets the Shift-JIS text.
  capwin_test_set_mount_table(
      "/dev/sdb1 /media/stick vfat rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0 4000000000000 1234567\n"
      "/dev/sr0 /media/cd iso9660 ro 0 0\n"
      "odd /odd strangefs rw 0 0\n"
      "nas:/x /net nfs rw 0 0\n"
      "tmpfs /ramdisk tmpfs rw 0 0\n");
  EXPECT_EQ(report(),
            "A:\\  : REMOVABLE Drive\r\n"
            "B:\\  : FIXED Drive\r\n"
            "   Total Size  4,000,000,000,000 Byte\r\n"
            "   Free Size  1,234,567 Byte\r\n"
            "C:\\  : CDROM Drive\r\n"
            "D:\\  : \x95\x73\x96\xBE\r\n"
            "E:\\  : REMOTE Drive\r\n"
            "F:\\  : RAMDISK Drive\r\n");
}

TEST_F(DriveReportTable, NoDrivesGiveAnEmptyReport) {
  capwin_test_set_mount_table("");
  coord_test::TextWindow w;
  // The old text shows that an empty report is really written: the window must end up empty, not
  // untouched.
  w.set("before");
  Disk_Inf_Disp(w.hwnd);
  EXPECT_EQ(w.text(), "");
}

TEST_F(DriveReportTable, AFixedDriveWhoseSizeCannotBeReadHasNoSizeLines) {
  // The line carries no sizes and the mount point does not exist, so there is nowhere to read them
  // from; the heading line still appears.
  capwin_test_set_mount_table("/dev/x /no-such-mount-point-for-capsupport ext4 rw 0 0\n");
  EXPECT_EQ(report(), "A:\\  : FIXED Drive\r\n");
}

TEST_F(DriveReportTable, TheReportKeepsWholeEntriesWithin1023Characters) {
  std::string table, full;
  for (int n = 0; n < 26; ++n) {
    table += "/dev/d" + std::to_string(n) + " /m" + std::to_string(n) + " ext4 rw 0 0 9000000000000 8000000000000\n";
  }
  capwin_test_set_mount_table(table.c_str());
  std::string r = report();
  EXPECT_LE(r.size(), 1023u);
  const std::string entry_tail = "  : FIXED Drive\r\n   Total Size  9,000,000,000,000 Byte\r\n   Free Size  8,000,000,000,000 Byte\r\n";
  std::string expected;
  // Builds the expected report by adding entries while they fit whole. Each entry is 97
  // characters, so ten of them (A to J) take 970 and an eleventh would need 1,067, beyond the
  // bound.
  for (int n = 0; n < 26; ++n) {
    std::string entry = std::string(1, static_cast<char>('A' + n)) + ":\\" + entry_tail;
    if (expected.size() + entry.size() > 1023) break;
    expected += entry;
  }
  EXPECT_EQ(r, expected);
  EXPECT_GT(r.size(), 900u);
}
#endif

}  // namespace
