// VirtualAlloc/VirtualFree over anonymous private mappings, which the system hands out
// zero-filled. A registry keeps each allocation's size, since MEM_RELEASE is given only the base.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "kernel/errors.h"

namespace capwin {
namespace {

struct Registry {
  std::mutex lock;
  std::map<uintptr_t, size_t> sizes;  // base address -> length of the whole allocation
};

Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t round_up(size_t n, size_t page) { return (n + page - 1) / page * page; }

bool protection_of(DWORD protect, int *prot) {
  switch (protect) {
    case PAGE_NOACCESS: *prot = PROT_NONE; return true;
    case PAGE_READONLY: *prot = PROT_READ; return true;
    case PAGE_READWRITE: *prot = PROT_READ | PROT_WRITE; return true;
    default: return false;
  }
}

// The allocation holding [address, address + size), or false.
bool find_allocation(Registry &r, uintptr_t address, size_t size, uintptr_t *base, size_t *length) {
  auto it = r.sizes.upper_bound(address);
  if (it == r.sizes.begin()) return false;
  --it;
  if (address + size > it->first + it->second) return false;
  *base = it->first;
  *length = it->second;
  return true;
}

LPVOID fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace
}  // namespace capwin

using namespace capwin;

CAPWIN_API LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  int prot;
  if (size == 0 || !protection_of(protect, &prot) || !(type & (MEM_COMMIT | MEM_RESERVE)) ||
      (type & ~(MEM_COMMIT | MEM_RESERVE)))
    return fail(ERROR_INVALID_PARAMETER);
  size_t page = page_size();
  Registry &r = registry();
  if (address) {
    // Committing pages of an earlier reservation: they become accessible, their bytes kept.
    if (!(type & MEM_COMMIT) || (type & MEM_RESERVE)) return fail(ERROR_INVALID_ADDRESS);
    uintptr_t start = reinterpret_cast<uintptr_t>(address) / page * page;
    size_t length = round_up(reinterpret_cast<uintptr_t>(address) + size - start, page);
    std::lock_guard<std::mutex> guard(r.lock);
    uintptr_t base;
    size_t whole;
    if (!find_allocation(r, start, length, &base, &whole)) return fail(ERROR_INVALID_ADDRESS);
    if (mprotect(reinterpret_cast<void *>(start), length, prot) != 0) return fail(ERROR_INVALID_ADDRESS);
    return reinterpret_cast<LPVOID>(start);
  }
  if (size > SIZE_MAX - page) return fail(ERROR_NOT_ENOUGH_MEMORY);
  size_t length = round_up(size, page);
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (!(type & MEM_COMMIT)) {
    prot = PROT_NONE;  // reserved only: address space, no memory charged yet
    flags |= MAP_NORESERVE;
  }
  void *p = mmap(nullptr, length, prot, flags, -1, 0);
  if (p == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
  std::lock_guard<std::mutex> guard(r.lock);
  r.sizes[reinterpret_cast<uintptr_t>(p)] = length;
  return p;
}

CAPWIN_API BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  Registry &r = registry();
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> guard(r.lock);
  if (type == MEM_RELEASE) {
    // The whole allocation, named by its base, with size 0: as Windows insists.
    auto it = r.sizes.find(at);
    if (size != 0 || it == r.sizes.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(address, it->second);
    r.sizes.erase(it);
    return TRUE;
  }
  if (type == MEM_DECOMMIT) {
    // Pages given back read as zeros when committed again.
    size_t page = page_size();
    uintptr_t base;
    size_t whole;
    if (!find_allocation(r, at, size ? size : 1, &base, &whole)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    uintptr_t start = at / page * page;
    size_t length = size == 0 ? base + whole - start : round_up(at + size - start, page);
    if (size == 0 && at != base) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    void *p = reinterpret_cast<void *>(start);
    if (madvise(p, length, MADV_DONTNEED) != 0 || mprotect(p, length, PROT_NONE) != 0) {
      set_error_from_errno(errno);
      return FALSE;
    }
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
