// Library creation and inspection: CaplibCreat, DspJpgInf, DspLibInf. No state, no initialise
// call.
#include <cstring>

#include "capsupport.h"
#include "caplib/libfile.h"

constexpr size_t kInspectPathSize = 1024;

extern "C" int32_t CAPSUPPORT_CALL CaplibCreat(const char *path) {
  if (path == nullptr) return 1;
  SYSTEMTIME now;
  GetLocalTime(&now);
  return CapCreateEmpty(path, now, nullptr) ? 0 : 1;
}

// Reads the header of folder + name and fills *info. A file shorter than the header cannot be
// used: like a file that does not open, it gives 0 and leaves *info as it was.
static int32_t InspectLibrary(const char *folder, const char *name, CapLibInfo *info) {
  char path[kInspectPathSize];
  if (info == nullptr || !CapJoinPath(folder, name, path, sizeof path)) return 0;
  HANDLE file = CapOpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CapLibHeader h;
  bool read = CapReadHeader(file, &h);
  CloseHandle(file);
  if (!read) return 0;
  info->record_count = static_cast<int32_t>(h.record_count);
  size_t length = std::strlen(name);
  if (length < sizeof info->name) {
    info->name_length = static_cast<int32_t>(length);
    std::memcpy(info->name, name, length + 1);
  } else {
    info->name_length = static_cast<int32_t>(sizeof info->name);
    std::memcpy(info->name, name, sizeof info->name);
  }
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL DspJpgInf(const char *folder, const char *name, CapLibInfo *info) {
  return InspectLibrary(folder, name, info);
}

extern "C" int32_t CAPSUPPORT_CALL DspLibInf(const char *folder, int32_t camera, CapLibInfo *info) {
  char name[32];
  if (!CapCurrentName(camera, name, sizeof name)) return 0;
  return InspectLibrary(folder, name, info);
}
