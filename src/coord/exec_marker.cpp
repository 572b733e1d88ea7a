// The instance marker.
#include <stdio.h>

#include "capsupport.h"
#include "coord/exec_marker.h"

ExecMarker exec_marker{};

namespace {

void marker_name(char *out, size_t size, int32_t first, int32_t second) {
  snprintf(out, size, "VELDOR-VER%03d-%03d", first, second);
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL StartExec_Set(int32_t first, int32_t second) {
  if (exec_marker.marked) return 1;
  char name[64];
  marker_name(name, sizeof name, first, second);
  // An existing marker of the name is opened; a failure leaves nothing to close later.
  exec_marker.mutex = CreateMutexA(nullptr, FALSE, name);
  exec_marker.marked = 1;
  return 0;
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
