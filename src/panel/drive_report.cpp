// The drive report: one entry per existing drive, A to Z, with its type and, for fixed drives,
// the total and free bytes with grouped digits, set as a window's text.
#include <stdio.h>
#include <string.h>

#include "capsupport.h"
#include "panel/drive_report.h"
#include "win.h"

namespace {

constexpr size_t kReportBytes = 1024;

const char *const DriveTypeName[7] = {
    "\x95\x73\x96\xBE",  // type unknown: two Japanese characters in Shift-JIS
    "Drive Does Not Exits", "REMOVABLE Drive", "FIXED Drive", "REMOTE Drive", "CDROM Drive", "RAMDISK Drive",
};

// Appends text when the whole of it fits with the NUL; false (and nothing appended) otherwise.
bool append(char *report, size_t *used, const char *text) {
  size_t n = strlen(text);
  if (*used + n + 1 > kReportBytes) return false;
  memcpy(report + *used, text, n + 1);
  *used += n;
  return true;
}

}  // namespace

void GroupDigits(unsigned long long count, char *out) {
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%llu", count);
  char *p = out;
  *p++ = ' ';
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) *p++ = ',';
    *p++ = digits[i];
  }
  *p = '\0';
}

void DriveReport(char *report) {
  size_t used = 0;
  report[0] = '\0';
  DWORD mask = GetLogicalDrives();
  for (int n = 0; n < 26; ++n) {
    if (!(mask & (1u << n))) continue;
    char root[4] = {static_cast<char>('A' + n), ':', '\\', '\0'};
    UINT type = GetDriveTypeA(root);
    char entry[256];
    snprintf(entry, sizeof entry, "%s  : %s\r\n", root, type <= 6 ? DriveTypeName[type] : "");
    if (type == 3) {
      ULARGE_INTEGER available, total, free_bytes;
      // A size query that fails leaves the two size lines out rather than show made-up sizes.
      if (GetDiskFreeSpaceExA(root, &available, &total, &free_bytes)) {
        char grouped_total[40], grouped_free[40];
        GroupDigits(total.QuadPart, grouped_total);
        GroupDigits(free_bytes.QuadPart, grouped_free);
        size_t len = strlen(entry);
        snprintf(entry + len, sizeof entry - len, "   Total Size %s Byte\r\n   Free Size %s Byte\r\n", grouped_total,
                 grouped_free);
      }
    }
    // The report holds at most 1,023 characters: a drive's entry that no longer fits whole is
    // left out with every later one, so no entry is ever cut in the middle.
    if (!append(report, &used, entry)) break;
  }
}

extern "C" int32_t CAPSUPPORT_CALL Disk_Inf_Disp(HWND window) {
  char report[kReportBytes];
  DriveReport(report);
  SetWindowTextA(window, report);
  return 0;
}
