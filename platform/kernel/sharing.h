// The Windows sharing rule between opens of one file, in this process and in others, kept with
// OFD locks (F_OFD_SETLK) on reserved byte offsets far past any real data. See sharing.cpp for
// the layout and the behaviour under races.
#pragma once
#include "capwin/kernel.h"

namespace capwin {

// Data access of an open, in the bit order of FILE_SHARE_READ/WRITE/DELETE so that "refuses to
// share x" is simply the bit of x missing from the share mask.
constexpr unsigned kAccessRead = FILE_SHARE_READ;
constexpr unsigned kAccessWrite = FILE_SHARE_WRITE;
constexpr unsigned kAccessDelete = FILE_SHARE_DELETE;
constexpr unsigned kAccessAll = kAccessRead | kAccessWrite | kAccessDelete;

enum class ShareResult {
  Granted,   // the marks are held; they go with the file description (close the fd to end them)
  Conflict,  // another open holds what this one refuses, or refuses what this one asks
  Retry,     // a conflicting open was seen but has gone (a racing open that backed off): retry
  Error,     // the locks could not be used; errno tells why
};

// Claims, for the open file description fd (which must be open for reading), an open with the
// given data access (kAccess* bits, not zero) and share mask (FILE_SHARE_* bits). On anything
// but Granted no mark of this open is left.
ShareResult share_claim(int fd, unsigned access, unsigned share);

// A short pause before the attempt-th retry, growing with attempt.
void share_backoff(int attempt);

// How many times an open retries a race before it reports a sharing violation.
constexpr int kShareMaxAttempts = 50;

}  // namespace capwin
