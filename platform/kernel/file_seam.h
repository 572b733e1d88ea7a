// The one narrow seam between ReadFile/WriteFile and the system: their reads and writes go
// through here, and so does the test hook that makes the nth call fail or fall short.
#pragma once
#include "capwin/kernel.h"

namespace capwin {

enum class FaultKind { Read, Write };

// What the seam asks of the current call, counted on entry of each ReadFile/WriteFile.
struct FileFault {
  bool fail = false;  // fail outright with `error`, nothing transferred
  bool shorten = false;  // transfer about half of the bytes and report success
  bool partial = false;  // transfer about half of the bytes, count them, then fail with `error`
  DWORD error = 0;
};
FileFault file_fault_next(FaultKind kind);

// Reads or writes up to count bytes at the file position, retrying interrupted and partial
// transfers; the bytes moved go to *done. A read stops early only at end of file. A write
// that the system cuts short without an error means the disk is full (ENOSPC). Returns false
// with errno set on failure (*done still tells what was moved).
bool file_read_all(int fd, void *buffer, DWORD count, DWORD *done);
bool file_write_all(int fd, const void *buffer, DWORD count, DWORD *done);

}  // namespace capwin
