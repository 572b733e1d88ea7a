// The instance marker.
#include <stdio.h>

#include "capsupport.h"
#include "coord/exec_marker.h"

ExecMarker exec_marker{};

namespace {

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
  if (exec_marker.marked) return 1;
  char name[64];
  marker_name(name, sizeof name, first, second);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) return kMarkerNotMade;
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  exec_marker.mutex = mutex;
  exec_marker.marked = 1;
  return existed ? kMarkerHeldElsewhere : 0;
}

extern "C" int32_t CAPSUPPORT_CALL EndExec_Set(void) {
  if (exec_marker.mutex != nullptr) CloseHandle(exec_marker.mutex);
  exec_marker.mutex = nullptr;
  exec_marker.marked = 0;
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Get_Exec_Mode(int32_t first, int32_t second) {
  char name[64];
  marker_name(name, sizeof name, first, second);
  HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  if (h == nullptr) return 0;
  CloseHandle(h);
  return 1;
}
