// The last error of each thread and the one translation from errno to Windows error numbers.
// Every capwin folder reports POSIX failures through here.
#pragma once
#include "capwin/kernel.h"

namespace capwin {

// The Windows error number for errno value err. When path (already in POSIX form) is given, a
// missing file is told apart from a missing folder (ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND); exists_error is what "already exists" means to the caller
// (ERROR_FILE_EXISTS for CreateFileA's CREATE_NEW, ERROR_ALREADY_EXISTS for folders and
// renames).
DWORD error_from_errno(int err, const char *path = nullptr, DWORD exists_error = ERROR_FILE_EXISTS);

// SetLastError(error_from_errno(...)) in one call.
void set_error_from_errno(int err, const char *path = nullptr, DWORD exists_error = ERROR_FILE_EXISTS);

}  // namespace capwin
