// Calls on file names: rename, delete, folders, attributes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel/errors.h"
#include "kernel/file_seam.h"
#include "kernel/paths.h"
#include "kernel/security.h"
#include "kernel/sharing.h"

namespace capwin {
namespace {

// An open of the file that path names, made to test sharing as a delete-access open that
// shares everything would (which is how Windows renames and deletes). -1 with errno when the
// name does not open; a symlink is opened as itself, so it answers ELOOP.
int open_for_delete_check(const std::string &path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Claims delete access on path's file for the time of a rename or an unlink, so that no open
// refusing FILE_SHARE_DELETE can start meanwhile. Returns the descriptor to close afterwards
// (-1 when there is nothing to hold: a symlink, or a file we may not read, which no capwin
// open with data access can hold either), or -2 with the last error set when the call must
// fail. A racing open that backs off is retried.
int hold_for_delete(const std::string &path) {
  for (int attempt = 0;; ++attempt) {
    int fd = open_for_delete_check(path);
    if (fd < 0) {
      if (errno == ELOOP || errno == EACCES) return -1;
      set_error_from_errno(errno, path.c_str());
      return -2;
    }
    ShareResult r = share_claim(fd, kAccessDelete, kAccessAll);
    if (r == ShareResult::Granted) return fd;
    int err = errno;
    close(fd);
    if (r == ShareResult::Error) {
      set_error_from_errno(err, path.c_str());
      return -2;
    }
    if (r == ShareResult::Conflict || attempt >= kShareMaxAttempts) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return -2;
    }
    share_backoff(attempt);
  }
}

void release(int fd) {
  if (fd >= 0) close(fd);
}

bool exists_no_follow(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool same_inode(const std::string &a, const std::string &b, bool follow) {
  struct stat sa, sb;
  int ra = follow ? stat(a.c_str(), &sa) : lstat(a.c_str(), &sa);
  int rb = follow ? stat(b.c_str(), &sb) : lstat(b.c_str(), &sb);
  return ra == 0 && rb == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether two names are one directory entry written two ways ("a/b" and "a/./b"): the same
// last name in the same folder. Two hard links of one file are two entries.
bool same_entry(const std::string &a, const std::string &b) {
  std::string folder_a, name_a, folder_b, name_b;
  split_path(a, &folder_a, &name_a);
  split_path(b, &folder_b, &name_b);
  return name_a == name_b && same_inode(folder_a, folder_b, true) && same_inode(a, b, false);
}

// rename that never replaces: renameat2 with RENAME_NOREPLACE; where the file system lacks it,
// a hard link (which fails on an existing name) then unlinking the old name; for folders,
// which cannot be linked, a check then a rename (not atomic against a racing creator).
int rename_no_replace(const std::string &from, const std::string &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (link(from.c_str(), to.c_str()) == 0) return unlink(from.c_str());
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  if (exists_no_follow(to)) {
    errno = EEXIST;
    return -1;
  }
  return rename(from.c_str(), to.c_str());
}

// Across file systems a move copies the file and removes the original, as Windows does;
// folders cannot move there (EXDEV, ERROR_NOT_SAME_DEVICE). The copy is made under a staging
// name beside `to` (O_EXCL), flushed, and only then given its name, replacing an existing file
// only when asked: a move cut short never leaves half a file under `to`.
int move_across(int src_fd, const std::string &from, const std::string &to, bool replace) {
  struct stat st;
  if (src_fd < 0 || fstat(src_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EXDEV;
    return -1;
  }
  const std::string staging = to + ".capwin-move-" + std::to_string(getpid());
  int out = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return -1;
  bool ok = true;
  char buffer[65536];
  for (off_t at = 0; ok;) {
    ssize_t n = pread(src_fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    DWORD written = 0;
    ok = file_write_all(out, buffer, static_cast<DWORD>(n), &written);
    at += n;
  }
  ok = ok && fsync(out) == 0;
  int err = errno;
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && (replace ? rename(staging.c_str(), to.c_str()) : rename_no_replace(staging, to)) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(staging.c_str());
    errno = err;
    return -1;
  }
  if (unlink(from.c_str()) != 0) return -1;  // the copy stands; the original could not go
  return 0;
}

// fsync of the folder holding path, so that a rename's entries are on the disk.
bool sync_folder_of(const std::string &path) {
  std::string folder, name;
  split_path(path, &folder, &name);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// The file a replacing move would take the place of. Windows replaces neither a folder, nor a
// read-only file, nor one that an open without delete sharing holds (ERROR_ACCESS_DENIED for all
// three). Returns -1 when there is nothing to hold (no such name, a symlink), the descriptor of
// the delete claim to close after the rename, or -2 with the last error set.
int hold_destination(const std::string &to) {
  struct stat st;
  if (lstat(to.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -2;
  }
  int fd = hold_for_delete(to);
  if (fd == -2 && GetLastError() == ERROR_SHARING_VIOLATION) SetLastError(ERROR_ACCESS_DENIED);
  if (fd == -2 && GetLastError() == ERROR_FILE_NOT_FOUND) return -1;  // gone meanwhile
  return fd;
}

BOOL fail_errno(int err, const std::string &path, DWORD exists_error = ERROR_FILE_EXISTS) {
  set_error_from_errno(err, path.c_str(), exists_error);
  return FALSE;
}

// Windows answers a missing or empty name with ERROR_PATH_NOT_FOUND.
bool name_given(LPCSTR name) {
  if (name && name[0]) return true;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

}  // namespace
}  // namespace capwin

using namespace capwin;

CAPWIN_API BOOL WINAPI MoveFileA(LPCSTR from_name, LPCSTR to_name) {
  return MoveFileExA(from_name, to_name, MOVEFILE_COPY_ALLOWED);
}

CAPWIN_API BOOL WINAPI MoveFileExA(LPCSTR from_name, LPCSTR to_name, DWORD flags) {
  if (!name_given(from_name) || !name_given(to_name)) return FALSE;
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING, write_through = flags & MOVEFILE_WRITE_THROUGH;
  std::string from = posix_path(from_name), to = posix_path(to_name);
  int held = hold_for_delete(from);
  if (held == -2) return FALSE;
  // The data first: a rename that reaches the disk before them would leave the name on a file
  // of holes after a crash.
  if (write_through && held >= 0 && fsync(held) != 0) {
    int err = errno;
    release(held);
    return fail_errno(err, from);
  }
  int rc = 0, err = 0, replaced = -1;
  if (same_entry(from, to)) {
    rc = 0;  // a move onto itself does nothing
  } else if (replace) {
    replaced = hold_destination(to);
    if (replaced == -2) {
      release(held);
      return FALSE;
    }
    rc = rename(from.c_str(), to.c_str());
  } else {
    rc = rename_no_replace(from, to);
  }
  if (rc != 0 && errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) rc = move_across(held, from, to, replace);
  if (rc != 0) err = errno;
  if (rc == 0 && write_through) {
    std::string from_folder, to_folder, name;
    split_path(from, &from_folder, &name);
    split_path(to, &to_folder, &name);
    if (!sync_folder_of(to) || (!same_inode(from_folder, to_folder, true) && !sync_folder_of(from))) {
      rc = -1;
      err = errno;
    }
  }
  release(replaced);
  release(held);
  if (rc == 0) return TRUE;
  if (err == EISDIR) {  // a folder onto a file or a file onto a folder
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A missing name here is the destination's folder, unless the source went meanwhile.
  const std::string &blamed = (err == ENOENT && !exists_no_follow(from)) ? from : to;
  return fail_errno(err == ENOTEMPTY ? EEXIST : err, blamed, ERROR_ALREADY_EXISTS);
}

CAPWIN_API BOOL WINAPI DeleteFileA(LPCSTR name) {
  if (!name_given(name)) return FALSE;
  std::string path = posix_path(name);
  struct stat st;
  // DeleteFileA removes neither folders nor read-only files (no write permission for anyone,
  // what GetFileAttributesA reports as FILE_ATTRIBUTE_READONLY).
  if (lstat(path.c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int held = hold_for_delete(path);
  if (held == -2) return FALSE;
  int rc = unlink(path.c_str());
  int err = errno;
  release(held);
  if (rc == 0) return TRUE;
  return fail_errno(err, path);
}

CAPWIN_API BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES sa) {
  if (!name_given(name)) return FALSE;
  std::string path = posix_path(name);
  const bool owner_only = sa != nullptr && descriptor_owner_only(sa->lpSecurityDescriptor);
  if (mkdir(path.c_str(), owner_only ? 0700 : 0777) == 0) return TRUE;
  int err = errno;
  // A missing folder on the way is ERROR_PATH_NOT_FOUND, whichever level is missing.
  if (err == ENOENT) err = ENOTDIR;
  return fail_errno(err, path, ERROR_ALREADY_EXISTS);
}

CAPWIN_API BOOL WINAPI RemoveDirectoryA(LPCSTR name) {
  if (!name_given(name)) return FALSE;
  std::string path = posix_path(name);
  if (rmdir(path.c_str()) == 0) return TRUE;
  int err = errno;
  struct stat st;
  if (err == ENOTDIR && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);  // the name is a file
    return FALSE;
  }
  if (err == EEXIST) err = ENOTEMPTY;
  return fail_errno(err, path);
}

CAPWIN_API DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  if (!name_given(name)) return INVALID_FILE_ATTRIBUTES;
  std::string path = posix_path(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    set_error_from_errno(errno, path.c_str());
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

CAPWIN_API BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes) {
  if (!name_given(name)) return FALSE;
  std::string path = posix_path(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail_errno(errno, path);
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (!(mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
    mode |= S_IWUSR;  // writable again, by the owner
  }
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) return fail_errno(errno, path);
  return TRUE;
}
