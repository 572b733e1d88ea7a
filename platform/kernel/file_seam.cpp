/*
 * Repeats read and write until the count is met, and keeps one counted fault plan per direction.
 * The test hooks set and query the plans; file_fault_next advances one and returns a verdict,
 * which the caller must apply itself, since the transfer loops never look at it. One mutex guards
 * both plans and is not held during I/O.
 */
#include "kernel/file_seam.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>

#include "capwin_test.h"

namespace capwin {
namespace {

struct FaultPlan {
  unsigned calls = 0;   // ReadFile/WriteFile calls since the plan was set
  unsigned target = 0;  // the call that faults, 0 for none
  int mode = 0;
  DWORD error = 0;
};

struct Seam {
  std::mutex lock;
  // Index 0 is reads, 1 writes; index_of and file_fault_next must agree on this.
  FaultPlan plans[2];
};

// Never deleted, so calls made during static destruction still find a live mutex.
Seam &seam() {
  static Seam *s = new Seam;
  return *s;
}

int index_of(int kind) {
  if (kind == CAPWIN_FAULT_READ) return 0;
  if (kind == CAPWIN_FAULT_WRITE) return 1;
  return -1;
}

}  // namespace

FileFault file_fault_next(FaultKind kind) {
  Seam &s = seam();
  std::lock_guard<std::mutex> guard(s.lock);
  FaultPlan &plan = s.plans[kind == FaultKind::Read ? 0 : 1];
  FileFault fault;
  ++plan.calls;
  // Equality makes the fault strike once: with target 3, calls 1 and 2 pass, 3 faults, 4 passes.
  if (plan.target != 0 && plan.calls == plan.target) {
    fault.fail = plan.mode == CAPWIN_FAULT_FAIL;
    // Partial sets shorten too, because the caller halves the count on shorten alone.
    fault.shorten = plan.mode == CAPWIN_FAULT_SHORT || plan.mode == CAPWIN_FAULT_PARTIAL;
    fault.partial = plan.mode == CAPWIN_FAULT_PARTIAL;
    fault.error = plan.error;
  }
  return fault;
}

bool file_read_all(int fd, void *buffer, DWORD count, DWORD *done) {
  *done = 0;
  char *p = static_cast<char *>(buffer);
  while (*done < count) {
    ssize_t n = read(fd, p + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;  // end of file
    *done += static_cast<DWORD>(n);
  }
  return true;
}

bool file_write_all(int fd, const void *buffer, DWORD count, DWORD *done) {
  *done = 0;
  const char *p = static_cast<const char *>(buffer);
  while (*done < count) {
    ssize_t n = write(fd, p + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this exit a write that moves nothing would loop forever.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // A partial write is retried for the rest: the retry either goes on or reports the
    // reason (ENOSPC when the disk is full).
    *done += static_cast<DWORD>(n);
  }
  return true;
}

}  // namespace capwin

CAPWIN_API void capwin_test_set_file_fault(int kind, unsigned n, int mode, DWORD error) {
  int i = capwin::index_of(kind);
  if (i < 0) return;
  capwin::Seam &s = capwin::seam();
  std::lock_guard<std::mutex> guard(s.lock);
  // Restarts the count, so n is relative to this call; n of 0 clears the fault but counting goes
  // on.
  s.plans[i] = capwin::FaultPlan{0, n, mode, error};
}

CAPWIN_API unsigned capwin_test_file_calls(int kind) {
  int i = capwin::index_of(kind);
  if (i < 0) return 0;
  capwin::Seam &s = capwin::seam();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.plans[i].calls;
}
