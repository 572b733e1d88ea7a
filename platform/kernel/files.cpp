// CreateFileA and the calls on an open file handle.
#include "kernel/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "kernel/errors.h"
#include "kernel/file_seam.h"
#include "kernel/paths.h"
#include "kernel/sharing.h"
#include "capwin_test.h"

namespace capwin {

FileObject::~FileObject() { close(fd); }

std::shared_ptr<FileObject> file_from_handle(HANDLE h) { return handle_get_as<FileObject>(h, HandleKind::File); }

namespace {

unsigned data_access_of(DWORD access) {
  unsigned a = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) a |= kAccessRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) a |= kAccessWrite;
  if (access & (DELETE | GENERIC_ALL)) a |= kAccessDelete;
  return a;
}

// Opened for reading whenever possible: the sharing marks are read locks, which the system
// grants only on a descriptor open for reading. Writing opens therefore need read permission
// too; a file that may be written but not read is refused with ERROR_ACCESS_DENIED.
int open_flags_for(unsigned access, DWORD access_mask, DWORD flags) {
  int f = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // O_NONBLOCK: never hang on a FIFO; cleared after
  f |= (access & kAccessWrite) ? O_RDWR : O_RDONLY;
  bool append_only = (access_mask & FILE_APPEND_DATA) && !(access_mask & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
  if (append_only) f |= O_APPEND;
  if (flags & FILE_FLAG_WRITE_THROUGH) f |= O_DSYNC;
  return f;
}

struct Opened {
  int fd = -1;
  bool created = false;  // this call made the file
  bool marked = false;   // its sharing marks are held already
  int err = 0;
};

constexpr int kUnsupported = -2;
constexpr int kCreatorRetries = 5;

std::atomic<bool> unnamed_create_disabled{false};  // test hook: take the O_EXCL path as if unsupported

// Makes a new file that no other open can reach before its sharing marks are held: created
// without a name (O_TMPFILE) in the target folder, marked, then given its name with linkat,
// which never replaces (so a symlink or any other file under the name stays untouched). The
// descriptor, or -1 with errno (EEXIST when the name is taken), or kUnsupported where the file
// system has no unnamed files (the caller then creates with O_EXCL).
int create_premarked(const std::string &path, int flags, mode_t mode, unsigned access, unsigned share) {
  std::string folder, name;
  split_path(path, &folder, &name);
  if (unnamed_create_disabled) return kUnsupported;
  int tmp_flags = (flags & ~(O_ACCMODE | O_NOFOLLOW | O_CREAT | O_EXCL)) | O_RDWR | O_TMPFILE;
  int fd = open(folder.c_str(), tmp_flags, mode);
  if (fd < 0) return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) ? kUnsupported : -1;
  if (access && share_claim(fd, access, share) != ShareResult::Granted) {
    close(fd);
    return kUnsupported;  // the marks will tell their own error on the ordinary path
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
  int err = errno;
  close(fd);
  errno = err;
  return err == EEXIST ? -1 : kUnsupported;  // e.g. no /proc: the ordinary path reports
}

// Opens path as the disposition says, without truncating: truncation waits until sharing is
// granted. Where the call may create, the last component is never followed as a symlink.
Opened open_for_disposition(const std::string &path, DWORD disposition, int flags, mode_t mode, unsigned access,
                            unsigned share) {
  Opened o;
  if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    o.fd = open(path.c_str(), flags);
    if (o.fd < 0) o.err = errno;
    return o;
  }
  for (int tries = 0; tries < 100; ++tries) {
    o.fd = create_premarked(path, flags, mode, access, share);
    o.marked = o.fd >= 0;
    if (o.fd == kUnsupported) o.fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (o.fd >= 0) {
      o.created = true;
      return o;
    }
    if (errno != EEXIST || disposition == CREATE_NEW) break;
    // CREATE_ALWAYS, OPEN_ALWAYS: open what is there, or create again if it went meanwhile.
    o.fd = open(path.c_str(), flags | O_NOFOLLOW);
    if (o.fd >= 0 || errno != ENOENT) break;
  }
  if (o.fd < 0) o.err = errno;
  return o;
}

// A folder is not a file: Windows refuses it with ERROR_ACCESS_DENIED. A file descriptor goes
// back to blocking mode (keeping O_APPEND); an O_PATH one has no mode to change.
bool settle_descriptor(int fd, int flags) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (flags & O_PATH) return true;
  return fcntl(fd, F_SETFL, flags & O_APPEND) == 0;
}

HANDLE fail_with(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE fail_with_errno(int err, const std::string &path) {
  set_error_from_errno(err, path.c_str());
  return INVALID_HANDLE_VALUE;
}

// Opens and claims sharing, retrying the races that sharing.cpp describes. A file created with
// O_EXCL (where unnamed files are not available) is kept across a few retries: no open of it
// can be older than ours, and one that slipped in between the creation and our marks may be
// backing off; one that stays is taken as first (this call then fails though it made the file).
Opened open_shared(const std::string &path, DWORD disposition, int flags, mode_t mode, unsigned access,
                   unsigned share, DWORD *error) {
  for (int attempt = 0;; ++attempt) {
    Opened o = open_for_disposition(path, disposition, flags, mode, access, share);
    if (o.fd < 0 && o.err == EACCES && !access && disposition == OPEN_EXISTING) {
      flags = O_PATH | O_CLOEXEC;  // no data access: a reference to the file is enough
      o.fd = open(path.c_str(), flags);
      o.err = o.fd < 0 ? errno : 0;
    }
    if (o.fd < 0) return o;
    if (!settle_descriptor(o.fd, flags)) {
      o.err = errno;
      close(o.fd);
      o.fd = -1;
      return o;
    }
    if (!access || o.marked) return o;  // no data access never conflicts
    ShareResult r = share_claim(o.fd, access, share);
    for (int retry = 0; o.created && retry < kCreatorRetries && r != ShareResult::Granted && r != ShareResult::Error;
         ++retry) {
      share_backoff(retry);
      r = share_claim(o.fd, access, share);
    }
    if (r == ShareResult::Granted) return o;
    o.err = errno;
    close(o.fd);
    o.fd = -1;
    if (r == ShareResult::Error) return o;
    if (r == ShareResult::Conflict || attempt >= kShareMaxAttempts) {
      *error = ERROR_SHARING_VIOLATION;
      return o;
    }
    share_backoff(attempt);  // Retry: open the name again, it may name another file by now
  }
}

}  // namespace

}  // namespace capwin

using namespace capwin;

CAPWIN_API void capwin_test_disable_unnamed_create(int disabled) { unnamed_create_disabled = disabled != 0; }

CAPWIN_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access_mask, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD flags, HANDLE template_file) {
  if (!name || !name[0]) return fail_with(ERROR_PATH_NOT_FOUND);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail_with(ERROR_INVALID_PARAMETER);
  unsigned access = data_access_of(access_mask);
  if (disposition == TRUNCATE_EXISTING && !(access & kAccessWrite)) return fail_with(ERROR_INVALID_PARAMETER);
  std::string path = posix_path(name);
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;  // the umask applies
  int oflags = open_flags_for(access, access_mask, flags);

  DWORD sharing_error = 0;
  Opened o = open_shared(path, disposition, oflags, mode, access, share & kAccessAll, &sharing_error);
  if (o.fd < 0) return sharing_error ? fail_with(sharing_error) : fail_with_errno(o.err, path);

  bool existed = !o.created && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
  bool truncate = disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed);
  if (truncate && ftruncate(o.fd, 0) != 0) {
    int err = errno;
    close(o.fd);
    return fail_with_errno(err, path);
  }
  std::shared_ptr<FileObject> file;
  try {
    file = std::make_shared<FileObject>(o.fd, access);
    file->write_behind = (flags & FILE_FLAG_SEQUENTIAL_SCAN) && (access & kAccessWrite);
  } catch (const std::bad_alloc &) {
    close(o.fd);
    return fail_with(ERROR_NOT_ENOUGH_MEMORY);
  }
  HANDLE h = handle_insert(std::move(file));
  if (!h) return INVALID_HANDLE_VALUE;  // the object closed the descriptor
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

namespace capwin {
namespace {

// What ReadFile and WriteFile share: the seam's verdict, the handle and access checks, then
// the transfer by move(fd, count, &done).
constexpr int64_t kWriteBehindBytes = 8 << 20;

// Hands what was written since the last call to the disk once it reaches kWriteBehindBytes,
// without waiting for it. Only a hint: a failure here is found again by the flush.
void start_write_behind(FileObject &file) {
  const int64_t at = lseek(file.fd, 0, SEEK_CUR);
  const int64_t from = file.behind_from.load(std::memory_order_relaxed);
  if (at < 0 || at < from) {
    if (at >= 0) file.behind_from.store(at, std::memory_order_relaxed);  // a seek back
    return;
  }
  if (at - from < kWriteBehindBytes) return;
  sync_file_range(file.fd, from, at - from, SYNC_FILE_RANGE_WRITE);
  file.behind_from.store(at, std::memory_order_relaxed);
}

template <class Move>
BOOL transfer(FaultKind kind, unsigned needed, HANDLE h, DWORD count, LPDWORD done_out, LPOVERLAPPED ov, Move move) {
  FileFault fault = file_fault_next(kind);
  if (done_out) *done_out = 0;
  std::shared_ptr<FileObject> file = file_from_handle(h);
  if (!file) return FALSE;
  if (ov) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only synchronous calls without OVERLAPPED
    return FALSE;
  }
  if (!(file->access & needed)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (fault.fail) {
    SetLastError(fault.error);
    return FALSE;
  }
  if (fault.shorten) count /= 2;
  DWORD done = 0;
  bool ok = move(file->fd, count, &done);
  if (done_out) *done_out = done;
  if (!ok) {
    set_error_from_errno(errno);
    return FALSE;
  }
  if (fault.partial) {
    SetLastError(fault.error);
    return FALSE;
  }
  if (kind == FaultKind::Write && file->write_behind) start_write_behind(*file);
  return TRUE;
}

}  // namespace
}  // namespace capwin

CAPWIN_API BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov) {
  return transfer(FaultKind::Read, kAccessRead, h, count, read, ov,
                  [buffer](int fd, DWORD n, DWORD *done) { return file_read_all(fd, buffer, n, done); });
}

CAPWIN_API BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov) {
  return transfer(FaultKind::Write, kAccessWrite, h, count, written, ov,
                  [buffer](int fd, DWORD n, DWORD *done) { return file_write_all(fd, buffer, n, done); });
}

CAPWIN_API DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, PLONG distance_high, DWORD method) {
  std::shared_ptr<FileObject> file = file_from_handle(h);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t move = distance_high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                                      static_cast<uint32_t>(distance))
                               : static_cast<int64_t>(distance);
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (base < 0) {
    set_error_from_errno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  if (__builtin_add_overflow(base, move, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without the high part a position must fit in 32 bits, or the caller would lose it.
  if (!distance_high && target > 0xFFFFFFFFll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(file->fd, target, SEEK_SET) < 0) {
    set_error_from_errno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  DWORD low = static_cast<DWORD>(target);
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);  // tells a real position from failure
  return low;
}

CAPWIN_API DWORD WINAPI GetFileSize(HANDLE h, LPDWORD size_high) {
  std::shared_ptr<FileObject> file = file_from_handle(h);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    set_error_from_errno(errno);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size_high) *size_high = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

namespace {

// 100-nanosecond intervals since 1601, the Windows file time.
FILETIME file_time_of(const struct timespec &t) {
  constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                   static_cast<uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

CAPWIN_API BOOL WINAPI GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  std::shared_ptr<FileObject> file = file_from_handle(h);
  if (!file) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
  uint64_t size = static_cast<uint64_t>(st.st_size), index = static_cast<uint64_t>(st.st_ino);
  info->dwFileAttributes = attributes;
  info->ftCreationTime = file_time_of(st.st_ctim);
  info->ftLastAccessTime = file_time_of(st.st_atim);
  info->ftLastWriteTime = file_time_of(st.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

CAPWIN_API BOOL WINAPI FlushFileBuffers(HANDLE h) {
  std::shared_ptr<FileObject> file = file_from_handle(h);
  if (!file) return FALSE;
  if (!(file->access & kAccessWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (fsync(file->fd) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

CAPWIN_API BOOL WINAPI SetEndOfFile(HANDLE h) {
  std::shared_ptr<FileObject> file = file_from_handle(h);
  if (!file) return FALSE;
  if (!(file->access & kAccessWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t at = lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file->fd, at) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}
