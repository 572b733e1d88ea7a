// Method: every open with data access holds shared (read) OFD locks on one byte per access it
// holds and one byte per access it refuses to share, at reserved offsets near the top of the
// offset range, where no data lives. OFD locks belong to the open file description, so two
// opens in the same process are told apart exactly like opens in two processes, and the kernel
// drops them when the last descriptor of the open is closed, even if the process dies.
//
// An open may proceed when no other description holds a lock on "refuses x" for an x it asks,
// nor on "holds x" for an x it refuses. F_OFD_GETLK with a write lock type reports any lock of
// another description on a byte (our own never conflict with us), so a test is one call per
// byte, and one call over all six bytes answers for all of them when no other open holds any.
// The bytes are ordered so that the usual opens (reading, perhaps writing, refusing to share
// reading and deleting or everything) mark one run of adjacent bytes and take one lock.
//
// Races. An open takes its own marks first and only then looks at the others'. Of two
// conflicting opens, whichever looks last sees the marks of the other, so both can never
// succeed. Both may see each other: then each drops its marks and looks again. One still seeing
// the other's marks reports the conflict (the other is under way and counts as first); one
// seeing them gone answers Retry and its caller starts over. The later of the two second looks
// happens after both drops, so at most one of a racing pair fails, and no open ever succeeds
// against a conflicting one. A third open may, in the instant of such a race, see the marks of
// an open that then backs off and report a conflict that a strictly ordered system would not.
// A file that CreateFileA makes is marked before it gets its name (files.cpp), so no open can
// come between its creation and its marks.
#include "kernel/sharing.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>

namespace capwin {
namespace {

constexpr off_t kMarkBase = 0x7fffffff00000000;  // far past any file this system writes
constexpr off_t kMarkBytes = 6;
// kMarkBase + 0 to 5: refuses to share write, read, delete; holds read, write, delete. Indexed by
// the bit number of the access (read, write, delete).
constexpr unsigned kRefusesMark[3] = {1, 0, 2};
constexpr unsigned kHoldsMark[3] = {3, 4, 5};

bool lock_range(int fd, short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// 1 when another open file description holds a lock on the byte, 0 when none does, -1 on error.
int marked_by_other(int fd, off_t at) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

void drop_marks(int fd) {
  int saved = errno;
  lock_range(fd, F_UNLCK, kMarkBase, kMarkBytes);
  errno = saved;
}

// The six mark bytes of an open as bits: bit b stands for kMarkBase + b.
unsigned marks_of(unsigned access, unsigned refused) {
  unsigned marks = 0;
  for (unsigned bit = 0; bit < 3; ++bit) {
    if (access >> bit & 1) marks |= 1u << kHoldsMark[bit];
    if (refused >> bit & 1) marks |= 1u << kRefusesMark[bit];
  }
  return marks;
}

// One lock per run of adjacent marks (the kernel keeps a range exactly like its single bytes).
bool take_marks(int fd, unsigned access, unsigned refused) {
  const unsigned marks = marks_of(access, refused);
  for (unsigned bit = 0; bit < kMarkBytes;) {
    if (!(marks >> bit & 1)) {
      ++bit;
      continue;
    }
    unsigned end = bit;
    while (end < kMarkBytes && (marks >> end & 1)) ++end;
    if (!lock_range(fd, F_RDLCK, kMarkBase + bit, end - bit)) return false;
    bit = end;
  }
  return true;
}

// 1 when some other open conflicts with (access, refused), 0 when none does, -1 on error. One
// look at all six bytes settles the usual case, a file that no other open holds; only when some
// mark is there do the bytes that matter get a look each.
int others_conflict(int fd, unsigned access, unsigned refused) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkBase;
  fl.l_len = kMarkBytes;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  if (fl.l_type == F_UNLCK) return 0;
  for (unsigned bit = 0; bit < 3; ++bit) {
    if (access >> bit & 1) {
      int r = marked_by_other(fd, kMarkBase + kRefusesMark[bit]);
      if (r != 0) return r;
    }
    if (refused >> bit & 1) {
      int r = marked_by_other(fd, kMarkBase + kHoldsMark[bit]);
      if (r != 0) return r;
    }
  }
  return 0;
}

}  // namespace

ShareResult share_claim(int fd, unsigned access, unsigned share) {
  unsigned refused = ~share & kAccessAll;
  if (!take_marks(fd, access, refused)) {
    // A foreign write lock on our bytes makes the read lock fail with EAGAIN: someone else
    // claims the file; count it as a conflict rather than an error.
    bool busy = errno == EAGAIN || errno == EACCES;
    drop_marks(fd);
    return busy ? ShareResult::Conflict : ShareResult::Error;
  }
  int seen = others_conflict(fd, access, refused);
  if (seen == 0) return ShareResult::Granted;
  drop_marks(fd);
  if (seen < 0) return ShareResult::Error;
  seen = others_conflict(fd, access, refused);
  if (seen < 0) return ShareResult::Error;
  return seen ? ShareResult::Conflict : ShareResult::Retry;
}

void share_backoff(int attempt) {
  struct timespec ts = {0, 100000L * (attempt + 1)};  // 0.1 ms, 0.2 ms, ...
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace capwin
