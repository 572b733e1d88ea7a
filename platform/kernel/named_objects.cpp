// Named file mappings and mutexes that live as long as some process holds them.
//
// Method: every named object is a file (mode 0600, the name escaped) in a folder of the user's
// own that no other user can create names in: $XDG_RUNTIME_DIR/capwin when that folder is set
// and safe, else /dev/shm/capwin-<uid> (memory-backed either way). Both are checked to be real
// folders, not links, owned by the user and closed to others; a folder that another user
// planted is refused, never used. Each object's first page is a header (kind, size, a mutex's
// owned flag) and its data follow from the second page. Every handle owns its own descriptor of the object
// and holds a shared OFD read lock on byte 0 of it for as long as the handle is open. The
// system drops such a lock when the handle is closed or its process dies, so "some process
// still holds the name" is exactly "byte 0 is locked by somebody". Creating, opening and
// closing are serialised across processes by a write lock on the folder's registry file, waited
// for at most a few seconds (a process stopped while holding it must not hang the others):
// under it, an object whose byte 0 nobody locks is a left-over of a dead process and is
// removed, and the last handle to close removes the name. A mutex's ownership is a write lock
// on byte 1; the owner also sets the header's owned flag, so that the next owner can tell that
// the previous one died holding it (WAIT_ABANDONED).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "capwin/kernel.h"
#include "capwin/named.h"
#include "capwin/sync.h"
#include "capwin_test_coord.h"
#include "kernel/errors.h"
#include "kernel/waitable.h"

namespace capwin {
namespace {

constexpr uint32_t kMagic = 0x4e57504b;  // "KPWN"
constexpr uint32_t kKindMapping = 1;
constexpr uint32_t kKindMutex = 2;
constexpr off_t kHeaderBytes = 4096;  // one page: data offsets (multiples of 64 KiB) stay page-aligned
constexpr uint64_t kAllocationGranularity = 65536;
constexpr size_t kMaxEscapedName = 240;
constexpr uint64_t kPage = 4096;

// Memory-only sections come in whole pages, and a view may cover the whole last page, as on
// Windows.
uint64_t rounded(uint64_t size) { return (size + kPage - 1) / kPage * kPage; }

struct Header {
  uint32_t magic;
  uint32_t kind;
  uint64_t size;         // bytes of data, for a mapping
  uint32_t mutex_owned;  // 1 while some thread owns the mutex
};

// The file name of an object in the folder: the name with every byte but letters, digits, '_',
// '-' and '.' written as %XX, and a leading '.' too (so that "." and ".." stay names).
std::string object_name(const std::string &name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || (c == '.' && !out.empty());
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The registry's file name: no escaped object name has a '%' that is not followed by two hex
// digits.
constexpr const char *kRegistryFile = "%registry";

// Opens `path` (relative to the folder `at`) as a folder that only this user can create names
// in: a real folder, not a link, owned by the user and closed to everybody else. With `make`,
// creates it first (mode 0700) and closes it to others if it was open; without, only checks.
// -1 when it is not such a folder.
int open_private_folder(int at, const char *path, bool make) {
  if (make) mkdirat(at, path, 0700);
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool mine = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (mine && make && (st.st_mode & 0777) != 0700) mine = fchmod(fd, 0700) == 0;
  else if (mine) mine = (st.st_mode & 077) == 0;
  if (!mine) {
    close(fd);
    return -1;
  }
  return fd;
}

// The folder of this user's named objects, found once per process; -1 when there is none that
// is safe (another user planted it), and then every named call fails with access denied.
int objects_folder() {
  static int fd = [] {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
      int base = open_private_folder(AT_FDCWD, runtime, false);
      if (base >= 0) {
        int own = open_private_folder(base, "capwin", true);
        close(base);
        if (own >= 0) return own;
      }
    }
    std::string shm = "/dev/shm/capwin-" + std::to_string(geteuid());
    return open_private_folder(AT_FDCWD, shm.c_str(), true);
  }();
  return fd;
}

int open_object(const std::string &file, int flags) {
  return openat(objects_folder(), file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}
void remove_object(const std::string &file) { unlinkat(objects_folder(), file.c_str(), 0); }

// Windows keeps a session's objects under "Local\", which is also where an unprefixed name
// goes; both spellings name one object.
std::string plain_name(const char *name) {
  std::string n(name);
  if (n.rfind("Local\\", 0) == 0) n = n.substr(6);
  return n;
}

bool lock_range(int fd, short type, off_t start, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether anybody (this descriptor excluded) holds a lock on byte 0.
bool held_by_anyone(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: keep it
  return fl.l_type != F_UNLCK;
}

// How long a named call waits for the registry lock before it fails with ERROR_TIMEOUT. The
// lock is held only for the few file operations of one create, open or close.
constexpr auto kRegistryWait = std::chrono::seconds(5);

// The cross-process registry lock, plus a mutex for the threads of this process (OFD locks
// taken through one descriptor do not exclude each other). ok() is false when the lock could
// not be had in time (or there is no safe folder): the caller then changes nothing it must not
// change alone.
class RegistryGuard {
 public:
  RegistryGuard() : inner_(process_lock()) {
    fd_ = registry_fd();
    locked_ = fd_ >= 0 && lock_bounded(fd_);
  }
  ~RegistryGuard() {
    if (locked_) lock_range(fd_, F_UNLCK, 0, false);
  }
  bool ok() const { return locked_; }

 private:
  static std::mutex &process_lock() {
    static std::mutex *m = new std::mutex;
    return *m;
  }
  static int registry_fd() {
    static int fd = objects_folder() < 0 ? -1 : open_object(kRegistryFile, O_RDWR | O_CREAT);
    return fd;
  }
  // Tries the lock, then again after pauses that grow to 5 ms, until kRegistryWait has passed.
  static bool lock_bounded(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kRegistryWait;
    long pause_us = 50;
    for (;;) {
      if (lock_range(fd, F_WRLCK, 0, false)) return true;
      if (errno != EAGAIN && errno != EACCES) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      struct timespec ts = {0, pause_us * 1000};
      nanosleep(&ts, nullptr);
      if (pause_us < 5000) pause_us *= 2;
    }
  }
  std::lock_guard<std::mutex> inner_;
  int fd_;
  bool locked_ = false;
};

// Sets the last error for a named call that could not go on: no safe folder, or no registry
// lock in time.
void set_registry_error() { SetLastError(objects_folder() < 0 ? ERROR_ACCESS_DENIED : ERROR_TIMEOUT); }

bool owned_by_me(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool read_header(int fd, Header *h) { return pread(fd, h, sizeof *h, 0) == static_cast<ssize_t>(sizeof *h); }
// Sets the mark that some thread owns the mutex (1) or that none does (0); the next owner reads it
// to learn that the last one died holding it.
bool write_owned_mark(int fd, uint32_t owned) {
  return pwrite(fd, &owned, sizeof owned, offsetof(Header, mutex_owned)) == static_cast<ssize_t>(sizeof owned);
}

// A descriptor of a named (or, with an empty name, unnamed) object, holding the existence lock.
struct NamedRef {
  int fd = -1;
  std::string shm_name;  // the object's file name in the folder; empty for an unnamed object
  Header header{};

  // Gives up the existence lock and, under the registry lock (`registry`), removes the name when
  // nobody else holds it any more (and it is still this object's name, not a newer one's).
  // Without the registry lock the name stays: a left-over that the next sweep or open removes.
  void release(bool registry) {
    lock_range(fd, F_UNLCK, 0, false);
    if (registry && !held_by_anyone(fd)) {
      struct stat mine, named;
      int other = open_object(shm_name, O_RDONLY);
      if (other >= 0) {
        if (fstat(fd, &mine) == 0 && fstat(other, &named) == 0 && mine.st_ino == named.st_ino)
          remove_object(shm_name);
        close(other);
      }
    }
    close(fd);
    fd = -1;
  }
  ~NamedRef();
};

// The named objects this process holds, so that a process that ends without closing its
// handles (as Windows closes them at exit) still removes the names only it held.
std::mutex &live_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::set<NamedRef *> &live_refs() {
  static auto *s = new std::set<NamedRef *>;
  return *s;
}

void release_all_at_exit() {
  RegistryGuard guard;
  std::lock_guard<std::mutex> live(live_lock());
  for (NamedRef *r : live_refs())
    if (r->fd >= 0) r->release(guard.ok());
  live_refs().clear();
}

void track(NamedRef *r) {
  static bool registered = [] { return std::atexit(release_all_at_exit) == 0; }();
  (void)registered;
  std::lock_guard<std::mutex> live(live_lock());
  live_refs().insert(r);
}

NamedRef::~NamedRef() {
  if (fd < 0) return;
  if (shm_name.empty()) {
    close(fd);
    return;
  }
  RegistryGuard guard;
  {
    std::lock_guard<std::mutex> live(live_lock());
    live_refs().erase(this);
  }
  if (fd >= 0) release(guard.ok());
}

// Under the registry lock, once per process: removes the objects of this user that nobody
// holds, left by processes that were killed before they could close them.
void sweep_left_overs() {
  static bool swept = false;
  if (swept) return;
  swept = true;
  int copy = fcntl(objects_folder(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR *dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return;
  }
  rewinddir(dir);
  while (struct dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == kRegistryFile) continue;
    int fd = open_object(name, O_RDONLY);
    if (fd < 0) continue;
    if (owned_by_me(fd) && !held_by_anyone(fd)) remove_object(name);
    close(fd);
  }
  closedir(dir);
}

enum class Mode { Create, Open };

// Creates or opens the object of a name under the registry lock. Sets the last error as Windows
// does: 0 for a new object, ERROR_ALREADY_EXISTS for an existing one. on_create, when given, runs
// on a new object while the lock is still held, before any other process can open it; when it
// fails, the object is not made.
std::unique_ptr<NamedRef> named_acquire(const char *name, Mode mode, uint32_t kind, uint64_t size,
                                        const std::function<bool(const NamedRef &)> &on_create = nullptr) {
  auto ref = std::make_unique<NamedRef>();
  std::string plain = plain_name(name);
  std::string shm = object_name(plain);
  if (shm.size() > kMaxEscapedName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  RegistryGuard guard;
  if (!guard.ok()) {
    set_registry_error();
    return nullptr;
  }
  sweep_left_overs();
  int fd = open_object(shm, O_RDWR);
  if (fd >= 0) {
    Header h{};
    if (!owned_by_me(fd)) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (!held_by_anyone(fd) || !read_header(fd, &h) || h.magic != kMagic) {
      // Left over by a process that died (or died while making it): it does not exist.
      remove_object(shm);
      close(fd);
      fd = -1;
    } else {
      if (h.kind != kind) {
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      lock_range(fd, F_RDLCK, 0, false);
      ref->fd = fd;
      ref->shm_name = shm;
      ref->header = h;
      track(ref.get());
      SetLastError(ERROR_ALREADY_EXISTS);
      return ref;
    }
  } else if (errno != ENOENT) {
    set_error_from_errno(errno);
    return nullptr;
  }
  if (mode == Mode::Open) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  fd = open_object(shm, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) {
    set_error_from_errno(errno);
    return nullptr;
  }
  fchmod(fd, 0600);  // whatever the umask
  Header h{kMagic, kind, size, 0};
  if (ftruncate(fd, kHeaderBytes + static_cast<off_t>(rounded(size))) != 0 ||
      pwrite(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || !lock_range(fd, F_RDLCK, 0, false)) {
    int err = errno;
    remove_object(shm);
    close(fd);
    set_error_from_errno(err == 0 ? ENOMEM : err);
    return nullptr;
  }
  ref->fd = fd;
  ref->shm_name = shm;
  ref->header = h;
  if (on_create && !on_create(*ref)) {
    const DWORD err = GetLastError();
    ref->fd = -1;
    remove_object(shm);
    close(fd);
    SetLastError(err);
    return nullptr;
  }
  track(ref.get());
  SetLastError(ERROR_SUCCESS);
  return ref;
}

std::unique_ptr<NamedRef> unnamed_acquire(uint32_t kind, uint64_t size) {
  int fd = memfd_create("capwin-unnamed", MFD_CLOEXEC);
  if (fd < 0) {
    set_error_from_errno(errno);
    return nullptr;
  }
  Header h{kMagic, kind, size, 0};
  if (ftruncate(fd, kHeaderBytes + static_cast<off_t>(rounded(size))) != 0) {
    set_error_from_errno(errno);
    close(fd);
    return nullptr;
  }
  auto ref = std::make_unique<NamedRef>();
  ref->fd = fd;
  ref->header = h;
  SetLastError(ERROR_SUCCESS);
  return ref;
}

struct Mapping : KernelObject {
  Mapping() : KernelObject(HandleKind::Mapping) {}
  std::unique_ptr<NamedRef> ref;
  bool writable = true;
};

// The views of this process, for UnmapViewOfFile and FlushViewOfFile. A flush sits on the data
// path of every status block operation, so it finds its view without a lock: slots are taken
// and given back under `lock`, and a reader scans the slots in use with atomic loads (a view's
// length is stored before its base is published).
struct ViewSlot {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
};
constexpr size_t kViewSlots = 4096;

struct ViewTable {
  std::mutex lock;
  ViewSlot slots[kViewSlots];
  std::atomic<size_t> used{0};  // slots at and beyond this index have never been used

  bool add(uintptr_t base, size_t length) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = used.load();
    for (size_t i = 0; i < kViewSlots; ++i) {
      if (i < n && slots[i].base.load() != 0) continue;
      slots[i].length.store(length, std::memory_order_relaxed);
      slots[i].base.store(base, std::memory_order_release);
      if (i >= n) used.store(i + 1, std::memory_order_release);
      return true;
    }
    return false;
  }
  // The length of the view at base, which is given back; 0 when there is none.
  size_t remove(uintptr_t base) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = used.load();
    for (size_t i = 0; i < n; ++i) {
      if (slots[i].base.load() != base) continue;
      slots[i].base.store(0, std::memory_order_release);
      return slots[i].length.load();
    }
    return 0;
  }
  bool contains(uintptr_t a, size_t bytes) const {
    size_t n = used.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) {
      uintptr_t b = slots[i].base.load(std::memory_order_acquire);
      if (b == 0 || a < b) continue;
      size_t len = slots[i].length.load(std::memory_order_relaxed);
      if (a < b + len && (bytes == 0 || bytes <= b + len - a)) return true;
    }
    return false;
  }
};
ViewTable &views() {
  static ViewTable *t = new ViewTable;
  return *t;
}

// What the threads of this process share of one named mutex: who owns it, how often, and the
// descriptor that holds the ownership lock. Every handle of the name in this process refers to
// one state, as every handle refers to one object on Windows.
struct MutexState {
  std::string shm_name;
  int fd = -1;
  DWORD owner = 0;        // under wait_lock()
  unsigned count = 0;     // recursion count, under wait_lock()
  bool tentative = false; // locked by a wait that may still give it back
  ~MutexState() {
    if (fd >= 0) close(fd);
  }
};

std::mutex &mutex_states_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::map<std::string, std::weak_ptr<MutexState>> &mutex_states() {
  static auto *m = new std::map<std::string, std::weak_ptr<MutexState>>;
  return *m;
}

struct Mutex : Waitable {
  Mutex() : Waitable(HandleKind::Mutex) {}
  std::unique_ptr<NamedRef> ref;  // declared first: destroyed after the state below
  std::shared_ptr<MutexState> state;

  bool ready_locked(DWORD tid) override {
    if (state->owner == tid) return true;
    if (state->owner != 0) return false;
    if (!lock_range(state->fd, F_WRLCK, 1, false)) return false;
    state->owner = tid;
    state->tentative = true;
    return true;
  }
  void release_try_locked(DWORD tid) override {
    if (state->owner == tid && state->tentative) {
      lock_range(state->fd, F_UNLCK, 1, false);
      state->owner = 0;
      state->tentative = false;
    }
  }
  DWORD take_locked(DWORD tid) override {
    DWORD result = WAIT_OBJECT_0;
    if (state->tentative) {
      Header h{};
      if (read_header(state->fd, &h) && h.mutex_owned) result = WAIT_ABANDONED_0;
      write_owned_mark(state->fd, 1);
      state->tentative = false;
    }
    ++state->count;
    return result;
  }
  bool needs_polling() const override { return true; }
};

std::shared_ptr<MutexState> mutex_state_for(const NamedRef &ref) {
  std::lock_guard<std::mutex> guard(mutex_states_lock());
  auto &slot = mutex_states()[ref.shm_name.empty() ? std::to_string(ref.fd) : ref.shm_name];
  if (auto s = slot.lock()) return s;
  auto s = std::make_shared<MutexState>();
  s->shm_name = ref.shm_name;
  s->fd = fcntl(ref.fd, F_DUPFD_CLOEXEC, 0);  // shares the description: reopen for a lock of its own
  if (!ref.shm_name.empty()) {
    int own = open_object(ref.shm_name, O_RDWR);
    if (own >= 0) {
      close(s->fd);
      s->fd = own;
    }
  } else {
    std::string self = "/proc/self/fd/" + std::to_string(ref.fd);
    int own = open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (own >= 0) {
      close(s->fd);
      s->fd = own;
    }
  }
  slot = s;
  return s;
}

HANDLE make_mutex_handle(std::unique_ptr<NamedRef> ref) {
  auto m = std::make_shared<Mutex>();
  m->state = mutex_state_for(*ref);
  m->ref = std::move(ref);
  DWORD err = GetLastError();
  HANDLE h = handle_insert(m);
  if (h) SetLastError(err);
  return h;
}

}  // namespace
}  // namespace capwin

using namespace capwin;

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                                 LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  DWORD page = protect & 0xFF;
  if (page != PAGE_READWRITE && page != PAGE_READONLY && page != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<NamedRef> ref = (name == nullptr || name[0] == '\0')
                                      ? unnamed_acquire(kKindMapping, size)
                                      : named_acquire(name, Mode::Create, kKindMapping, size);
  if (!ref) return nullptr;
  auto m = std::make_shared<Mapping>();
  m->ref = std::move(ref);
  m->writable = page == PAGE_READWRITE;
  DWORD err = GetLastError();
  HANDLE h = handle_insert(m);
  if (h) SetLastError(err);
  return h;
}

HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<NamedRef> ref = named_acquire(name, Mode::Open, kKindMapping, 0);
  if (!ref) return nullptr;
  auto m = std::make_shared<Mapping>();
  m->ref = std::move(ref);
  m->writable = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0 || access == FILE_MAP_ALL_ACCESS;
  HANDLE h = handle_insert(m);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

LPVOID WINAPI MapViewOfFile(HANDLE h, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  auto m = handle_get_as<Mapping>(h, HandleKind::Mapping);
  if (!m) return nullptr;
  uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  uint64_t size = rounded(m->ref->header.size);
  if (offset % kAllocationGranularity != 0) {
    SetLastError(1132);  // ERROR_MAPPED_ALIGNMENT
    return nullptr;
  }
  if (offset >= size || (bytes != 0 && bytes > size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  bool write = (access & FILE_MAP_WRITE) != 0 || access == FILE_MAP_ALL_ACCESS;
  bool copy = (access & FILE_MAP_COPY) != 0 && !write;
  if (write && !m->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes != 0 ? bytes : static_cast<size_t>(size - offset);
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void *base = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, m->ref->fd,
                    kHeaderBytes + static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    set_error_from_errno(errno);
    return nullptr;
  }
  if (!views().add(reinterpret_cast<uintptr_t>(base), length)) {
    munmap(base, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
  size_t length = views().remove(reinterpret_cast<uintptr_t>(base));
  if (length == 0) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  munmap(const_cast<void *>(base), length);
  return TRUE;
}

// Memory-only mappings have nothing to write back: the flush only checks that the address lies
// in a view, as the real call does.
BOOL WINAPI FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
  if (views().contains(reinterpret_cast<uintptr_t>(base), bytes)) return TRUE;
  SetLastError(ERROR_INVALID_ADDRESS);
  return FALSE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  const bool named = name != nullptr && name[0] != '\0';
  // A new named mutex that its creator asks to own is owned before the registry lock is let go,
  // as Windows makes and takes it in one step: another process that opens it in between must
  // find it owned, and must see it abandoned if the creator dies.
  std::shared_ptr<MutexState> owned;
  auto take_at_creation = [&](const NamedRef &r) {
    owned = mutex_state_for(r);
    if (!lock_range(owned->fd, F_WRLCK, 1, false)) {
      set_error_from_errno(errno);
      return false;
    }
    if (!write_owned_mark(owned->fd, 1)) {
      set_error_from_errno(errno);
      lock_range(owned->fd, F_UNLCK, 1, false);
      return false;
    }
    // Nobody else can reach this state yet: other threads find it only through a name lookup,
    // which waits for the registry lock.
    owned->owner = GetCurrentThreadId();
    owned->count = 1;
    return true;
  };
  std::unique_ptr<NamedRef> ref =
      !named ? unnamed_acquire(kKindMutex, 0)
             : named_acquire(name, Mode::Create, kKindMutex, 0,
                             initial_owner ? std::function<bool(const NamedRef &)>(take_at_creation) : nullptr);
  if (!ref) return nullptr;
  bool created = GetLastError() == ERROR_SUCCESS;
  HANDLE h = make_mutex_handle(std::move(ref));
  if (h && initial_owner && created && !named) {
    WaitForSingleObject(h, 0);
    SetLastError(ERROR_SUCCESS);
  }
  return h;
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<NamedRef> ref = named_acquire(name, Mode::Open, kKindMutex, 0);
  if (!ref) return nullptr;
  HANDLE h = make_mutex_handle(std::move(ref));
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL WINAPI ReleaseMutex(HANDLE h) {
  auto m = handle_get_as<Mutex>(h, HandleKind::Mutex);
  if (!m) return FALSE;
  {
    std::lock_guard<std::mutex> guard(wait_lock());
    MutexState &s = *m->state;
    if (s.owner != GetCurrentThreadId() || s.count == 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--s.count == 0) {
      write_owned_mark(s.fd, 0);
      lock_range(s.fd, F_UNLCK, 1, false);
      s.owner = 0;
    }
  }
  wait_cv().notify_all();
  return TRUE;
}

int capwin_test_hold_named_registry(void) {
  auto *guard = new RegistryGuard;  // never released
  return guard->ok() ? 1 : 0;
}

const char *capwin_test_named_folder(void) {
  static std::string *path = [] {
    auto *p = new std::string;
    int fd = objects_folder();
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = fd < 0 ? -1 : readlink(link, target, sizeof target - 1);
    if (n > 0) *p = std::string(target, static_cast<size_t>(n)) + "/";
    return p;
  }();
  return path->c_str();
}
