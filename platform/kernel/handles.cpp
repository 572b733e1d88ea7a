// The handle table: one map from handle value to object under one mutex. Values are never
// reused until the counter wraps (after half a billion handles), so a stale handle is far more
// likely to be reported as invalid than to name somebody else's object.
#include "kernel/handles.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

namespace capwin {
namespace {

constexpr uintptr_t kFirstValue = 4;
constexpr uintptr_t kStep = 4;
constexpr uintptr_t kLimit = uintptr_t{1} << 31;  // values stay positive 32-bit numbers
constexpr size_t kMaxHandles = size_t{1} << 24;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = kFirstValue;
};

HandleTable &table() {
  // Never destroyed: handles may still be closed by static destructors of the host.
  static HandleTable *t = new HandleTable;
  return *t;
}

uintptr_t value_of(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

HANDLE insert_locked(HandleTable &t, std::shared_ptr<KernelObject> object) {
  if (t.objects.size() >= kMaxHandles) return nullptr;
  for (;;) {
    uintptr_t value = t.next;
    t.next += kStep;
    if (t.next >= kLimit) t.next = kFirstValue;
    if (t.objects.find(value) == t.objects.end()) {
      t.objects.emplace(value, std::move(object));
      return reinterpret_cast<HANDLE>(value);
    }
  }
}

}  // namespace

HANDLE handle_insert(std::shared_ptr<KernelObject> object) {
  HandleTable &t = table();
  HANDLE h = nullptr;
  try {
    std::lock_guard<std::mutex> guard(t.lock);
    h = insert_locked(t, std::move(object));
  } catch (const std::bad_alloc &) {
    h = nullptr;  // no exception leaves an export
  }
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

std::shared_ptr<KernelObject> handle_get(HANDLE h) {
  HandleTable &t = table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(value_of(h));
    if (it != t.objects.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HANDLE handle_duplicate(HANDLE h) {
  std::shared_ptr<KernelObject> object = handle_get(h);
  if (!object) return nullptr;
  return handle_insert(std::move(object));
}

bool handle_remove(HANDLE h) {
  HandleTable &t = table();
  std::shared_ptr<KernelObject> object;  // released after the table's lock
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(value_of(h));
    if (it != t.objects.end()) {
      object = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace capwin

// (HANDLE)-1 and (HANDLE)-2 stand for the current process and thread on Windows: closing them
// succeeds and does nothing.
CAPWIN_API BOOL WINAPI CloseHandle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || h == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2))) return TRUE;
  return capwin::handle_remove(h) ? TRUE : FALSE;
}
