// The process-wide handle table, shared by every capwin folder. A handle names one kernel
// object; the object lives while a handle or a caller in the middle of a call still holds it,
// so that closing a handle on one thread never frees an object another thread is using.
//
// To add a kind of object: add its tag to HandleKind, derive a record from KernelObject, free
// its resources in the destructor (that is the close callback) and hand it to handle_insert.
#pragma once
#include <memory>

#include "capwin/kernel.h"

namespace capwin {

enum class HandleKind : int {
  File = 1,
  Event,
  Thread,
  Mutex,
  Mapping,
  Process,
};

struct KernelObject {
  explicit KernelObject(HandleKind k) : kind(k) {}
  KernelObject(const KernelObject &) = delete;
  KernelObject &operator=(const KernelObject &) = delete;
  virtual ~KernelObject() = default;  // runs once the last handle is closed and no call uses it
  const HandleKind kind;
};

// Enters the object in the table and returns its new handle, never NULL or
// INVALID_HANDLE_VALUE, always a multiple of 4 below 2^31 (so that it survives a trip through a
// 32-bit integer, as handles on 32-bit Windows do). NULL with ERROR_NOT_ENOUGH_MEMORY if the
// table is full.
HANDLE handle_insert(std::shared_ptr<KernelObject> object);

// The object behind a handle, or nullptr (last error ERROR_INVALID_HANDLE) when the handle is
// not open.
std::shared_ptr<KernelObject> handle_get(HANDLE h);

// The object behind a handle when it is of the given kind; otherwise nullptr with
// ERROR_INVALID_HANDLE, as Windows answers a handle of the wrong type.
template <class T>
std::shared_ptr<T> handle_get_as(HANDLE h, HandleKind kind) {
  std::shared_ptr<KernelObject> object = handle_get(h);
  if (!object) return nullptr;
  if (object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// A second handle to the same object (DuplicateHandle); NULL when h is not open.
HANDLE handle_duplicate(HANDLE h);

// Removes a handle; false with ERROR_INVALID_HANDLE when it is not open. The object is
// destroyed when its last reference goes.
bool handle_remove(HANDLE h);

}  // namespace capwin
