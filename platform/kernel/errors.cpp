// Last error per thread, and errno mapped to the Windows numbers that callers test.
#include "kernel/errors.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "kernel/paths.h"

namespace capwin {
namespace {

thread_local DWORD last_error = 0;

// Whether the folder that would hold path exists: tells ERROR_FILE_NOT_FOUND (the folder is
// there, the name is not) from ERROR_PATH_NOT_FOUND (a folder on the way is missing).
bool parent_folder_exists(const char *path) {
  std::string folder, name;
  split_path(path, &folder, &name);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD error_from_errno(int err, const char *path, DWORD exists_error) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
      if (path && !parent_folder_exists(path)) return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return exists_error;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EFAULT: return ERROR_NOACCESS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ENOLCK: return ERROR_SHARING_BUFFER_EXCEEDED;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    default: return ERROR_GEN_FAILURE;
  }
}

void set_error_from_errno(int err, const char *path, DWORD exists_error) {
  last_error = error_from_errno(err, path, exists_error);
}

}  // namespace capwin

CAPWIN_API DWORD WINAPI GetLastError(void) { return capwin::last_error; }
CAPWIN_API void WINAPI SetLastError(DWORD code) { capwin::last_error = code; }
