// Logical drives over the mount table: the letters A to Z stand for the mounted file systems in
// mount order, pseudo file systems and the system's own mounts (/proc, /sys, /dev, /run) left
// out; a mount point that appears again (mounted over) keeps its first letter. Types come from the file system's type and mount point, sizes from
// statvfs. A test may hand in its own table, with sizes.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capwin/drives.h"
#include "capwin/kernel.h"
#include "capwin_test_coord.h"

namespace capwin {
namespace {

struct Drive {
  std::string mount_point;
  std::string type;
  bool sized = false;  // sizes given by a test table
  ULONGLONG total = 0, free = 0;
};

std::mutex table_lock;
std::string *test_table = nullptr;  // under table_lock

const std::set<std::string> &pseudo_types() {
  static const std::set<std::string> s = {
      "proc",    "sysfs",   "devtmpfs", "devpts",   "cgroup",   "cgroup2", "securityfs", "pstore",
      "debugfs", "tracefs", "mqueue",   "hugetlbfs", "configfs", "fusectl", "bpf",        "autofs",
      "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
  return s;
}

// The mount table's escapes (\040 for a blank and the like).
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool at_or_under(const std::string &point, const char *dir) {
  size_t n = std::strlen(dir);
  return point.compare(0, n, dir) == 0 && (point.size() == n || point[n] == '/');
}

// The system's own mounts (its devices, kernel interfaces and run-time folders) are no drives
// of the user's, whatever their file system; removable media mounted below /run/media are.
bool system_mount(const std::string &point) {
  if (at_or_under(point, "/run/media")) return false;
  return at_or_under(point, "/proc") || at_or_under(point, "/sys") || at_or_under(point, "/dev") ||
         at_or_under(point, "/run");
}

std::vector<Drive> read_drives() {
  std::string text;
  bool from_test = false;
  {
    std::lock_guard<std::mutex> guard(table_lock);
    if (test_table) text = *test_table, from_test = true;
  }
  if (!from_test) {
    std::ifstream in("/proc/self/mounts");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<Drive> drives;
  std::set<std::string> seen;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && drives.size() < 26) {
    std::istringstream fields(line);
    std::string device, point, type, options, dump, pass;
    if (!(fields >> device >> point >> type)) continue;
    fields >> options >> dump >> pass;
    if (pseudo_types().count(type)) continue;
    Drive d;
    d.mount_point = unescape(point);
    if (system_mount(d.mount_point)) continue;
    d.type = type;
    ULONGLONG total, free;
    if (from_test && (fields >> total >> free)) {
      d.sized = true;
      d.total = total;
      d.free = free;
    }
    if (!seen.insert(d.mount_point).second) continue;
    drives.push_back(d);
  }
  return drives;
}


UINT type_of(const Drive &d) {
  static const std::set<std::string> fixed = {"ext2", "ext3", "ext4", "xfs", "btrfs", "zfs", "f2fs", "jfs",
                                             "reiserfs", "overlay", "fuseblk", "ntfs", "ntfs3", "hfsplus", "apfs"};
  static const std::set<std::string> removable = {"vfat", "msdos", "exfat", "fat"};
  static const std::set<std::string> remote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph",
                                              "glusterfs", "fuse.sshfs", "davfs", "fuse.rclone"};
  const std::string &t = d.type;
  if (t == "tmpfs" || t == "ramfs") return DRIVE_RAMDISK;
  if (t == "iso9660" || t == "udf") return DRIVE_CDROM;
  if (remote.count(t)) return DRIVE_REMOTE;
  if (removable.count(t))
    return starts_with(d.mount_point, "/media/") || starts_with(d.mount_point, "/run/media/") ? DRIVE_REMOVABLE
                                                                                              : DRIVE_FIXED;
  if (fixed.count(t)) return DRIVE_FIXED;
  return DRIVE_UNKNOWN;
}

// The drive a root path ("C:\", "C:", "c:/") names; -1 when it names none.
int letter_of(LPCSTR root) {
  if (!root || !root[0] || root[1] != ':') return -1;
  char c = root[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return -1;
  return c - 'A';
}

// The drive that holds a POSIX path: the longest mount point that is a prefix of it.
int drive_holding(const std::vector<Drive> &drives, const std::string &path) {
  int best = -1;
  size_t best_len = 0;
  for (size_t i = 0; i < drives.size(); ++i) {
    const std::string &m = drives[i].mount_point;
    bool inside = path == m || m == "/" ||
                  (path.size() > m.size() && path.compare(0, m.size(), m) == 0 && path[m.size()] == '/');
    if (inside && (best < 0 || m.size() > best_len)) {
      best = static_cast<int>(i);
      best_len = m.size();
    }
  }
  return best;
}

int drive_for(const std::vector<Drive> &drives, LPCSTR root) {
  if (root == nullptr) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    return drive_holding(drives, cwd);
  }
  int letter = letter_of(root);
  if (letter >= 0) return letter < static_cast<int>(drives.size()) ? letter : -1;
  std::string p(root);
  for (char &c : p)
    if (c == '\\') c = '/';
  return drive_holding(drives, p);
}

}  // namespace
}  // namespace capwin

using namespace capwin;

DWORD WINAPI GetLogicalDrives(void) {
  size_t n = read_drives().size();
  return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

UINT WINAPI GetDriveTypeA(LPCSTR root) {
  std::vector<Drive> drives = read_drives();
  int i = drive_for(drives, root);
  if (i < 0) return DRIVE_NO_ROOT_DIR;
  // A path inside a drive that is not its root is no root folder, as on Windows.
  if (root && letter_of(root) < 0) return DRIVE_NO_ROOT_DIR;
  if (root && std::strlen(root) > 3) return DRIVE_NO_ROOT_DIR;
  return type_of(drives[i]);
}

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER available, PULARGE_INTEGER total_bytes,
                                PULARGE_INTEGER total_free) {
  std::vector<Drive> drives = read_drives();
  int i = drive_for(drives, directory);
  if (i < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const Drive &d = drives[i];
  ULONGLONG total, free, avail;
  if (d.sized) {
    total = d.total;
    free = avail = d.free;
  } else {
    struct statvfs st;
    std::string path = d.mount_point;
    if (directory && letter_of(directory) < 0) {
      path = directory;
      for (char &c : path)
        if (c == '\\') c = '/';
    }
    if (statvfs(path.c_str(), &st) != 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    total = static_cast<ULONGLONG>(st.f_blocks) * st.f_frsize;
    free = static_cast<ULONGLONG>(st.f_bfree) * st.f_frsize;
    avail = static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
  }
  if (available) available->QuadPart = avail;
  if (total_bytes) total_bytes->QuadPart = total;
  if (total_free) total_free->QuadPart = free;
  return TRUE;
}

void capwin_test_set_mount_table(const char *text) {
  std::lock_guard<std::mutex> guard(table_lock);
  delete test_table;
  test_table = text ? new std::string(text) : nullptr;
}
