// Library files through the Windows file calls.
#include "caplib/libfile.h"

#include <cstdio>
#include <random>

HANDLE CapOpenForReading(const char *path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens for its attributes only, without data access, which no other open's sharing refuses.
static bool CapFileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(file, info) != FALSE;
  CloseHandle(file);
  return known;
}

bool CapSameFile(const char *a, const char *b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return CapFileIdentity(a, &x) && CapFileIdentity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

static bool CapSeek(HANDLE file, uint32_t offset) {
  if (offset > kCapMaxFileSize) return false;
  return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

uint32_t CapFileReadAt(HANDLE file, uint32_t offset, void *buf, uint32_t n) {
  DWORD got = 0;
  if (!CapSeek(file, offset)) return 0;
  if (!ReadFile(file, buf, n, &got, nullptr)) return 0;
  return got;
}

bool CapFileWriteAt(HANDLE file, uint32_t offset, const void *buf, uint32_t n) {
  DWORD put = 0;
  if (!CapSeek(file, offset)) return false;
  return WriteFile(file, buf, n, &put, nullptr) && put == n;
}

bool CapFileSize(HANDLE file, uint32_t *size) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0 || low > kCapMaxFileSize) return false;
  *size = low;
  return true;
}

bool CapCopyBytes(HANDLE in, uint32_t from, uint32_t n, HANDLE out, uint8_t *buf, uint32_t capacity) {
  while (n > 0) {
    const uint32_t step = n < capacity ? n : capacity;
    DWORD put = 0;
    if (CapFileReadAt(in, from, buf, step) != step || !WriteFile(out, buf, step, &put, nullptr) || put != step) {
      return false;
    }
    from += step;
    n -= step;
  }
  return true;
}

uint32_t CapHandleReadAt(void *file, uint32_t offset, uint8_t *buf, uint32_t n) {
  return CapFileReadAt(static_cast<HANDLE>(file), offset, buf, n);
}

bool CapReadHeader(HANDLE file, CapLibHeader *h) {
  uint8_t bytes[kCapHeaderSize];
  if (CapFileReadAt(file, 0, bytes, kCapHeaderSize) != kCapHeaderSize) return false;
  return CapHeaderParse(bytes, kCapHeaderSize, h);
}

bool CapRewriteHeader(HANDLE file, const CapLibHeader &h, const CapLibHeader &before) {
  uint8_t bytes[kCapHeaderSize];
  CapHeaderFormat(h, bytes);
  if (CapFileWriteAt(file, 0, bytes, kCapHeaderSize)) return true;
  // A header written in part would count records by one half and not by the other; the old
  // header still describes whole records, and a rewrite in place needs no new space.
  CapHeaderFormat(before, bytes);
  CapFileWriteAt(file, 0, bytes, kCapHeaderSize);
  return false;
}

bool CapAppendRecord(HANDLE file, CapLibHeader *h, const uint8_t time_stamp[kCapTimeStampSize], const void *jpeg,
                     uint32_t size) {
  CapRecordHeader record;
  CapLibHeader after;
  if (!CapAppendPlan(*h, size, time_stamp, &record, &after)) return false;
  uint8_t bytes[kCapRecordHeaderSize];
  CapRecordFormat(record, bytes);
  if (!CapFileWriteAt(file, h->end_offset, bytes, kCapRecordHeaderSize)) return false;
  DWORD put = 0;
  if (size > 0 && !(WriteFile(file, jpeg, size, &put, nullptr) && put == size)) return false;
  *h = after;
  return true;
}

bool CapCreateEmpty(const char *path, const SYSTEMTIME &now, CapLibHeader *h) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CapLibHeader empty = CapHeaderEmpty(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
  uint8_t bytes[kCapHeaderSize];
  CapHeaderFormat(empty, bytes);
  bool written = CapFileWriteAt(file, 0, bytes, kCapHeaderSize);
  CloseHandle(file);
  // A file without its whole header is no library and would block the name: it was ours, made
  // just now, so it goes.
  if (!written) {
    DeleteFileA(path);
    return false;
  }
  if (h != nullptr) *h = empty;
  return true;
}

void CapRandomName(char out[17]) {
  uint64_t bits = 0;
  try {
    std::random_device device;
    bits = static_cast<uint64_t>(device()) << 32 | device();
  } catch (...) {
    // No random source: the clock, the process and a counter still give a name not yet used.
    static uint32_t counter = 0;
    bits = static_cast<uint64_t>(GetTickCount()) << 32 ^ static_cast<uint64_t>(GetCurrentProcessId()) << 16 ^
           ++counter ^ reinterpret_cast<uintptr_t>(&bits);
  }
  std::snprintf(out, 17, "%016llx", static_cast<unsigned long long>(bits));
}
