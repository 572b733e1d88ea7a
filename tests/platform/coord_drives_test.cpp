// Logical drives: what every platform answers, and natively the letters, types and sizes from
// a mount table the test supplies.
#include <gtest/gtest.h>

#include <string>

#include "coord_support.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

namespace {

// Checks that the calls agree with each other instead of expecting fixed values, since the drives
// differ from machine to machine: the mask decides which letters must have a root.
TEST(Drives, EveryPresentLetterHasARootAndFixedOnesHaveSizes) {
  DWORD mask = GetLogicalDrives();
  ASSERT_NE(mask, 0u);
  EXPECT_NE(GetDriveTypeA(nullptr), static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << "the current folder's drive";
  for (int n = 0; n < 26; ++n) {
    char root[4] = {static_cast<char>('A' + n), ':', '\\', '\0'};
    UINT type = GetDriveTypeA(root);
    // Bit n stands for letter 'A' + n, so C: is bit 2, mask 0x4.
    if (!(mask & (1u << n))) {
      EXPECT_EQ(type, static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << root;
      continue;
    }
    EXPECT_NE(type, static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << root;
    // Only fixed drives are asked for sizes; a removable or CD drive may have no medium in it and
    // a network one may not answer.
    if (type == DRIVE_FIXED) {
      ULARGE_INTEGER avail, total, free_bytes;
      ASSERT_TRUE(GetDiskFreeSpaceExA(root, &avail, &total, &free_bytes)) << root;
      EXPECT_GT(total.QuadPart, 0u);
      EXPECT_LE(free_bytes.QuadPart, total.QuadPart);
      // The caller's share can be smaller than the free space, as under a quota, but not larger.
      EXPECT_LE(avail.QuadPart, free_bytes.QuadPart);
    }
  }
}

#ifndef _WIN32
TEST(DrivesTable, LettersFollowTheMountOrderWithoutPseudoFileSystems) {
  // The two extra numbers on some lines are total and free bytes. tmpfs gets a letter at /ramdisk
  // but not under /dev or /run, and \040 is the mount table's octal escape for a space.
  capwin_test_set_mount_table(
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/stick vfat rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0 4000000000000 1234567890123\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
      "server:/export /net nfs4 rw 0 0\n"
      "tmpfs /ramdisk tmpfs rw 0 0\n"
      "odd /odd strangefs rw 0 0\n"
      "/dev/sda2 /data\\040disk xfs rw 0 0 100 50\n");
  // Seven of the eleven mounts get letters, A to G, so bits 0 to 6 are set.
  EXPECT_EQ(GetLogicalDrives(), 0x7Fu);
  // In table order from A: the stick comes first, so the root file system is B. The eighth entry,
  // H, is past the last mount.
  const UINT expected[] = {DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_CDROM, DRIVE_REMOTE, DRIVE_RAMDISK, DRIVE_UNKNOWN,
                           DRIVE_FIXED, DRIVE_NO_ROOT_DIR};
  for (int n = 0; n < 8; ++n) {
    char root[4] = {static_cast<char>('A' + n), ':', '\\', '\0'};
    EXPECT_EQ(GetDriveTypeA(root), expected[n]) << root;
  }
  // A lower-case letter without the trailing backslash names the same drive.
  EXPECT_EQ(GetDriveTypeA("b:"), static_cast<UINT>(DRIVE_FIXED));
  ULARGE_INTEGER avail, total, free_bytes;
  ASSERT_TRUE(GetDiskFreeSpaceExA("B:\\", &avail, &total, &free_bytes));
  EXPECT_EQ(total.QuadPart, 4000000000000ull);
  EXPECT_EQ(free_bytes.QuadPart, 1234567890123ull);
  ASSERT_TRUE(GetDiskFreeSpaceExA("G:\\", &avail, &total, &free_bytes));
  EXPECT_EQ(total.QuadPart, 100u);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(GetDiskFreeSpaceExA("H:\\", &avail, &total, &free_bytes));
  // An empty table means no drives at all, whereas null drops the supplied table, so that later
  // tests in this process don't see it.
  capwin_test_set_mount_table("");
  EXPECT_EQ(GetLogicalDrives(), 0u);
  capwin_test_set_mount_table(nullptr);
  EXPECT_NE(GetLogicalDrives(), 0u);
}
#endif

}  // namespace
