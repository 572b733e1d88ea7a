// The hourly frame library writer.
//
// Each call opens the current library at most three times: to read its header (and set it aside
// when it was begun in another hour), to create a new one, and to append. It never creates a
// library over an existing file: when the current library exists but cannot be opened, or cannot
// be set aside, the frame is refused and everything stored stays as it was.
#include "caplib/hourly.h"

#include "caplib/libfile.h"

constexpr size_t kHourlyPathSize = 2048;

namespace {

enum CurrentState { kCurrentReady, kCurrentMissing, kCurrentRefused };

// A current library of zero bytes is a creation cut short before its header was written (the
// header goes in one write right after the create): it holds no frame, so it gets the header of a
// library created now. A file of 1 to 27 bytes is not ours to guess at.
CurrentState FillEmptyFile(HANDLE file, const SYSTEMTIME &now, CapLibHeader *h) {
  CapLibHeader empty = CapHeaderEmpty(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
  uint8_t bytes[kCapHeaderSize];
  CapHeaderFormat(empty, bytes);
  if (!CapFileWriteAt(file, 0, bytes, kCapHeaderSize)) return kCurrentRefused;
  *h = empty;
  return kCurrentReady;
}

// Step one: open the current library and read its header.
CurrentState ReadCurrent(const char *path, const SYSTEMTIME &now, CapLibHeader *h) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? kCurrentMissing : kCurrentRefused;
  CurrentState state = kCurrentRefused;
  uint32_t size = 0;
  if (CapFileSize(file, &size)) {
    if (size == 0) state = FillEmptyFile(file, now, h);
    else if (CapReadHeader(file, h)) state = kCurrentReady;
  }
  CloseHandle(file);
  return state;
}

// Appends the record and rewrites the header; false leaves the header counting only the records
// that were there.
bool AppendFrame(const char *path, const CapLibHeader &h, const uint8_t *ts, const uint8_t *jpeg, uint32_t size) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CapLibHeader after = h;
  uint32_t file_size = 0;
  bool stored = CapFileSize(file, &file_size) && CapHeaderAppendable(h, file_size) &&
                CapAppendRecord(file, &after, ts, jpeg, size) && CapRewriteHeader(file, after, h);
  CloseHandle(file);
  return stored;
}

}  // namespace

int32_t JpgLibAppend(const char *folder, int32_t camera, const char *label, const uint8_t *jpeg, uint32_t size) {
  if (size > kCapFrameBufferSize || (jpeg == nullptr && size > 0)) return 0;
  uint8_t ts[kCapTimeStampSize];
  CapTimeStampFromLabel(label, ts);
  SYSTEMTIME now;
  GetLocalTime(&now);

  char name[64];
  char current[kHourlyPathSize];
  if (!CapCurrentName(camera, name, sizeof name) || !CapJoinPath(folder, name, current, sizeof current)) return 0;

  CapLibHeader h;
  CurrentState state = ReadCurrent(current, now, &h);
  if (state == kCurrentRefused) return 0;
  if (state == kCurrentReady && !CapHeaderSameHour(h, now.wYear, now.wMonth, now.wDay, now.wHour)) {
    char aside[kHourlyPathSize];
    if (!CapSetAsideName(camera, h, name, sizeof name) || !CapJoinPath(folder, name, aside, sizeof aside)) return 0;
    if (!MoveFileA(current, aside)) return 0;
    state = kCurrentMissing;
  }
  if (state == kCurrentMissing && !CapCreateEmpty(current, now, &h)) return 0;
  if (h.signature != kCapSignature) return 0;
  return AppendFrame(current, h, ts, jpeg, size) ? 1 : 0;
}
