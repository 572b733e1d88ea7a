// The instance marker.
#include <stdio.h>

#include "capsupport.h"
#include "coord/exec_marker.h"

ExecMarker exec_marker{};

namespace {

// Made once, when the library is loaded, and never deleted. Marking and dropping hold it: two
// threads marking at once would each make a handle, and the one the record lost would keep the
// marker alive after EndExec_Set; two dropping at once would close one handle twice.
struct MarkerLock {
  MarkerLock() { InitializeCriticalSection(&exec_marker.lock); }
};
const MarkerLock marker_lock;

constexpr int32_t kMarkerHeldElsewhere = 2;  // marked, but another process held the marker already
constexpr int32_t kMarkerNotMade = 3;        // the marker could not be made: not marked

void marker_name(char *out, size_t size, int32_t first, int32_t second) {
  snprintf(out, size, "VELDOR-VER%03d-%03d", first, second);
}

}  // namespace

// The create's own outcome tells whether this process made the marker: of two instances that
// start together exactly one makes it, where a test before the create would let both see
// themselves alone. An existing marker is still held (this process counts as an instance, as
// before); a marker that could not be made leaves the process unmarked, so a later call can try
// again.
extern "C" int32_t CAPSUPPORT_CALL StartExec_Set(int32_t first, int32_t second) {
  EnterCriticalSection(&exec_marker.lock);
  int32_t result = 1;
  if (!exec_marker.marked) {
    char name[64];
    marker_name(name, sizeof name, first, second);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
      result = kMarkerNotMade;
    } else {
      bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
      exec_marker.mutex = mutex;
      __atomic_store_n(&exec_marker.marked, 1, __ATOMIC_RELEASE);
      result = existed ? kMarkerHeldElsewhere : 0;
    }
  }
  LeaveCriticalSection(&exec_marker.lock);
  return result;
}

extern "C" int32_t CAPSUPPORT_CALL EndExec_Set(void) {
  EnterCriticalSection(&exec_marker.lock);
  if (exec_marker.mutex != nullptr) CloseHandle(exec_marker.mutex);
  exec_marker.mutex = nullptr;
  __atomic_store_n(&exec_marker.marked, 0, __ATOMIC_RELEASE);
  LeaveCriticalSection(&exec_marker.lock);
  return 0;
}

bool ExecMarked() { return __atomic_load_n(&exec_marker.marked, __ATOMIC_ACQUIRE) != 0; }

extern "C" int32_t CAPSUPPORT_CALL Get_Exec_Mode(int32_t first, int32_t second) {
  char name[64];
  marker_name(name, sizeof name, first, second);
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  if (h == nullptr) return 0;
  CloseHandle(h);
  return 1;
}
