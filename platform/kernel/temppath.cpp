// GetTempPathA: $TMPDIR when set, else a private folder of the user's own in /tmp.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "kernel/errors.h"

namespace capwin {
namespace {

// /tmp/capwin-<uid>, made with mode 0700 on first use. One that exists must be a real folder
// (not a symlink) owned by the user; one that another user planted is refused rather than used.
// Returns the empty string with the last error set on failure.
std::string private_temp_folder() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  uid_t uid = getuid();
  std::string folder = "/tmp/capwin-" + std::to_string(uid);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    set_error_from_errno(errno, folder.c_str());
    return "";
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    set_error_from_errno(errno, folder.c_str());
    return "";
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    SetLastError(ERROR_ACCESS_DENIED);
    return "";
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    set_error_from_errno(errno, folder.c_str());
    return "";
  }
  return folder;
}

}  // namespace
}  // namespace capwin

CAPWIN_API DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  const char *tmpdir = getenv("TMPDIR");
  std::string path = (tmpdir && tmpdir[0]) ? std::string(tmpdir) : capwin::private_temp_folder();
  if (path.empty()) return 0;
  if (path.back() != '/') path += '/';
  DWORD length = static_cast<DWORD>(path.size());
  // Too small a buffer: the size needed, terminator included, and nothing written.
  if (!buffer || size <= length) return length + 1;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return length;
}
