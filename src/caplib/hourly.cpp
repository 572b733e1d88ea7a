// The hourly frame library writer.
//
// A call looks at the current library (and sets it aside when it was begun in another hour, or
// when the frame would take it past the 2 GiB limit), creates a new one when there is none, and
// opens it again to append. The append reads the header afresh under its own open, which shares
// nothing, so nobody can change the library while it is held: another process storing the same
// camera may have appended, or set the library aside, since the first look, and the frame goes
// after what is really there.
//
// It never creates a library over an existing file, and never writes or deletes a file it sets
// aside. When the current library exists but cannot be opened the frame is refused and
// everything stored stays as it was.
#include "caplib/hourly.h"

#include "caplib/libfile.h"

constexpr size_t kHourlyPathSize = 2048;
// Another writer of the same camera can set the library aside or begin a new one between our
// opens; the call then starts over, a few times at most.
constexpr int kHourlyRounds = 4;
// The last numbered set-aside name tried when the plain one is taken.
constexpr unsigned kHourlyLastNumber = 9999;

namespace {

// What a look at the current library found.
enum Look {
  kLookAppend,    // a library of this hour with room for the frame
  kLookMissing,   // there is no current library
  kLookSetAside,  // begun in another hour, or no room left for the frame: set it aside
  kLookTooShort,  // 1 to 27 bytes, no header: set it aside under a numbered name
  kLookRefused,   // cannot be opened or read, or of this hour and not appendable: refuse the frame
};

// Judges an open current library for a frame of `size` bytes; *h receives its header. A file of
// zero bytes is a creation cut short before its header was written (the header goes in one write
// right after the create): it holds no frame, so it gets the header of a library created now.
Look JudgeOpen(HANDLE file, const SYSTEMTIME &now, uint32_t size, CapLibHeader *h) {
  uint32_t file_size = 0;
  if (!CapFileSize(file, &file_size)) return kLookRefused;
  if (file_size == 0) {
    CapLibHeader empty = CapHeaderEmpty(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    uint8_t bytes[kCapHeaderSize];
    CapHeaderFormat(empty, bytes);
    if (!CapFileWriteAt(file, 0, bytes, kCapHeaderSize)) return kLookRefused;
    *h = empty;
    return kLookAppend;
  }
  if (file_size < kCapHeaderSize) return kLookTooShort;
  if (!CapReadHeader(file, h)) return kLookRefused;
  // A library of another hour is set aside without a look at its signature.
  if (!CapHeaderSameHour(*h, now.wYear, now.wMonth, now.wDay, now.wHour)) return kLookSetAside;
  if (!CapHeaderAppendable(*h, file_size)) return kLookRefused;
  return CapRecordFits(*h, size) ? kLookAppend : kLookSetAside;
}

HANDLE OpenCurrent(const char *path, DWORD access) {
  return CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Look LookAt(const char *path, const SYSTEMTIME &now, uint32_t size, CapLibHeader *h) {
  HANDLE file = OpenCurrent(path, GENERIC_READ | GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? kLookMissing : kLookRefused;
  Look look = JudgeOpen(file, now, size, h);
  CloseHandle(file);
  return look;
}

enum Outcome { kDone, kFailed, kStartOver };

// Whether the file just set aside under `aside` is a library of this hour with room for the
// frame: one that another writer began between our look and our rename. Read only; false for
// anything else, kFailed when it cannot be told.
Outcome BegunMeanwhile(const char *aside, const SYSTEMTIME &now, uint32_t size, bool *fresh) {
  HANDLE file = OpenCurrent(aside, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return kFailed;
  uint32_t file_size = 0;
  CapLibHeader h;
  bool known = CapFileSize(file, &file_size) && (file_size < kCapHeaderSize || CapReadHeader(file, &h));
  CloseHandle(file);
  if (!known) return kFailed;
  *fresh = file_size >= kCapHeaderSize && CapHeaderSameHour(h, now.wYear, now.wMonth, now.wDay, now.wHour) &&
           CapHeaderAppendable(h, file_size) && CapRecordFits(h, size);
  return kDone;
}

// Renames the current library to the set-aside name dated by `dated`: the plain name unless
// `numbered_only`, else (or when it is taken) the first free one of the numbered form. The
// rename never replaces a file. kStartOver when the current library went meanwhile (another
// writer set it aside) or what was renamed turns out to be a library another writer began
// meanwhile (it is moved back, or, when that fails, left aside whole).
Outcome SetAside(const char *folder, int camera, const char *current, const CapLibHeader &dated, bool numbered_only,
                 const SYSTEMTIME &now, uint32_t size) {
  for (unsigned n = numbered_only ? 2 : 1; n <= kHourlyLastNumber; ++n) {
    char name[64];
    char aside[kHourlyPathSize];
    if (!CapSetAsideNumberedName(camera, dated, n, name, sizeof name) ||
        !CapJoinPath(folder, name, aside, sizeof aside)) {
      return kFailed;
    }
    if (!MoveFileA(current, aside)) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return kStartOver;
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
      return kFailed;
    }
    bool fresh = false;
    if (BegunMeanwhile(aside, now, size, &fresh) == kFailed) return kFailed;
    if (!fresh) return kDone;
    MoveFileA(aside, current);
    return kStartOver;
  }
  return kFailed;
}

// Appends the frame under an open of its own, judging the library afresh. kStartOver when the
// library is gone or must be set aside first (another writer moved it, or it filled meanwhile).
// A record that was not written whole leaves the header counting only the records there were.
Outcome AppendFrame(const char *path, const SYSTEMTIME &now, const uint8_t *ts, const uint8_t *jpeg, uint32_t size) {
  HANDLE file = OpenCurrent(path, GENERIC_READ | GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? kStartOver : kFailed;
  CapLibHeader h;
  Look look = JudgeOpen(file, now, size, &h);
  bool stored = false;
  if (look == kLookAppend) {
    CapLibHeader after = h;
    stored = CapAppendRecord(file, &after, ts, jpeg, size) && CapRewriteHeader(file, after, h);
  }
  CloseHandle(file);
  if (look == kLookAppend) return stored ? kDone : kFailed;
  return look == kLookRefused ? kFailed : kStartOver;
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

  for (int round = 0; round < kHourlyRounds; ++round) {
    CapLibHeader h;
    Look look = LookAt(current, now, size, &h);
    if (look == kLookRefused) return 0;
    if (look == kLookSetAside || look == kLookTooShort) {
      // A file too short for a header has no creation time: it is dated now, and always numbered.
      bool short_file = look == kLookTooShort;
      CapLibHeader dated = short_file ? CapHeaderEmpty(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute) : h;
      Outcome moved = SetAside(folder, camera, current, dated, short_file, now, size);
      if (moved == kFailed) return 0;
      if (moved == kStartOver) continue;
      look = kLookMissing;
    }
    if (look == kLookMissing && !CapCreateEmpty(current, now, nullptr)) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return 0;  // else another writer began it
    }
    Outcome appended = AppendFrame(current, now, ts, jpeg, size);
    if (appended != kStartOver) return appended == kDone ? 1 : 0;
  }
  return 0;
}
