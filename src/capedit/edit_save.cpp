// Saving the edit as a new, compact library: the index's entries in order, each record's bytes
// fetched from the working copy by the location rule and written back to back from offset 28,
// numbered from 1 and linked for the new file, with the time stamps the index holds.
//
// The library is written beside the destination under a name of its own, flushed to the disk,
// and only then moved over the destination in one step; until that step the destination is
// untouched, so a save that is killed, fills the disk or fails in any way leaves the old file
// whole, and one that succeeds leaves the new one whole. A save that cannot write every record
// the edit counts (the edit holds no complete bytes for one, a write or the flush failed) is a
// failure, and the file beside the destination is removed again.
//
// The opened library is not held during the edit, and a camera may go on storing frames in it.
// Replacing it then would drop frames that were reported stored, so a save over a library whose
// contents the edit knows (the opened one, or the one it saved last) first checks, just before
// the move, that its header is still the one the edit read or wrote there.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "capedit/edit_state.h"
#include "capsupport.h"
#include "caplib/libfile.h"

namespace {

enum SaveResult {
  kSaved = 0,
  kSaveNotEditing = 1,
  kWorkNotOpened = 2,
  kWorkHeaderShort = 3,
  kOutputNotCreated = 4,
  kOutputNotWhole = 5,  // not every record could be written whole, or the flush failed
  kWorkNotRead = 6,     // a record's bytes could not be read from the working copy
  kLibraryChanged = 7,  // the destination changed since the edit read or saved it
};

// The name beside the destination: its name, a dot, 16 random hexadecimal digits and ".tmp".
constexpr uint32_t kStagingSuffixSize = 1 + 16 + 4;

struct SaveRun {
  HANDLE work;
  uint32_t work_size;
  HANDLE out;
  CapLibHeader out_header;  // describes the records written whole so far
  CapLibHeader planned;     // also counts the records gathered in record_buffer, not yet written
  uint32_t used;            // the bytes of those records
};

// Writes the gathered records in one write; false when it failed or fell short (the save then
// fails as a whole, so what part of the batch went out does not matter).
bool FlushRecords(const EditState &s, SaveRun *run) {
  if (run->used == 0) return true;
  DWORD put = 0;
  const bool written = WriteFile(run->out, s.record_buffer, run->used, &put, nullptr) && put == run->used;
  run->used = 0;
  run->out_header = run->planned;
  return written;
}

// Reads entry i's record from `location` of the working copy into record_buffer behind the
// records gathered there and gives it its output header: kSaved; kWorkNotRead; or
// kOutputNotWhole when no complete record lies there, the output would outgrow the largest
// library, or the gathered records, written first because this one would not fit behind them,
// fell short.
int32_t Gather(const EditState &s, SaveRun *run, int32_t i, uint32_t location) {
  CapRecordHeader r{};
  EditPlace place = EditReadRecordAt(run->work, run->work_size, location, &r);
  if (place == kEditNoRecord) return kOutputNotWhole;
  if (place == kEditReadFailed) return kWorkNotRead;
  const uint32_t n = r.jpeg_size;
  if (run->used + kCapRecordHeaderSize + n > kEditRecordBufferSize && !FlushRecords(s, run)) return kOutputNotWhole;
  // The JPEG bytes follow the header just read: one seek per record.
  uint8_t *record = s.record_buffer + run->used;
  DWORD got = 0;
  if (n > 0 && !(ReadFile(run->work, record + kCapRecordHeaderSize, n, &got, nullptr) && got == n)) return kWorkNotRead;
  const uint32_t at = run->planned.end_offset;
  if (uint64_t{at} + kCapRecordHeaderSize + n > kCapMaxFileSize) return kOutputNotWhole;
  r.record_no = static_cast<uint32_t>(i) + 1;
  r.prev_offset = i == 0 ? kCapFirstOffset : run->planned.last_offset;
  r.next_offset = at + kCapRecordHeaderSize + n;
  r.jpeg_size = n;
  std::memcpy(r.time_stamp, EditEntry(s, i) + kCapTimeStampAt, kCapTimeStampSize);
  CapRecordFormat(r, record);
  run->used += kCapRecordHeaderSize + n;
  run->planned.record_count += 1;
  run->planned.last_offset = at;
  run->planned.end_offset = r.next_offset;
  return kSaved;
}

// The records in the index's order, each fetched from its location in the working copy and
// gathered in record_buffer, which goes to the output about a megabyte at a time.
int32_t SaveRecords(const EditState &s, SaveRun *run) {
  run->planned = run->out_header;
  run->used = 0;
  uint32_t location = s.header.first_offset;
  const int32_t count = EditCount(s);
  int32_t result = kSaved;
  for (int32_t i = 0; i < count && result == kSaved; ++i) {
    result = Gather(s, run, i, location);
    location = EditField(s, i, kCapNextOffsetAt);
  }
  if (result == kSaved && !FlushRecords(s, run)) result = kOutputNotWhole;
  return result;
}

// Writes the whole library into the new file `out`: the header as an empty library's, the
// records, the header with the final values, and the flush that puts it all on the disk.
int32_t WriteLibrary(const EditState &s, SaveRun *run) {
  uint8_t bytes[kCapHeaderSize];
  run->out_header = s.header;
  run->out_header.end_offset = kCapFirstOffset;
  run->out_header.record_count = 0;
  run->out_header.first_offset = kCapFirstOffset;
  run->out_header.last_offset = kCapFirstOffset;
  CapHeaderFormat(run->out_header, bytes);
  if (!CapFileWriteAt(run->out, 0, bytes, kCapHeaderSize)) return kOutputNotWhole;
  int32_t result = SaveRecords(s, run);
  if (result != kSaved) return result;
  CapHeaderFormat(run->out_header, bytes);
  if (!CapFileWriteAt(run->out, 0, bytes, kCapHeaderSize) || !FlushFileBuffers(run->out)) return kOutputNotWhole;
  return kSaved;
}

// The library the edit knows at out_path: by the same path, or another spelling of the same file.
EditKnownLibrary *KnownAt(EditState *s, const char *out_path) {
  for (EditKnownLibrary *k : {&s->opened, &s->saved}) {
    if (k->path[0] != '\0' && (std::strcmp(k->path, out_path) == 0 || CapSameFile(k->path, out_path))) return k;
  }
  return nullptr;
}

// Whether the library at path is no longer the one known: its header differs (frames were
// stored since, or a new library was begun under the name). One that is gone holds nothing to
// lose; one that cannot be read is taken as changed.
bool ChangedSince(const EditKnownLibrary &known, const char *path) {
  HANDLE file = CapOpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  uint8_t now[kCapHeaderSize];
  const bool same = CapFileReadAt(file, 0, now, kCapHeaderSize) == kCapHeaderSize &&
                    std::memcmp(now, known.header, kCapHeaderSize) == 0;
  CloseHandle(file);
  return !same;
}

// The new library at `staging`, then moved over out_path. The working copy stays open until
// the move is done, so a destination that names it cannot be replaced (its open shares no
// deletion).
int32_t SaveOpened(const EditState &s, SaveRun *run, const char *out_path, const char *staging,
                   const EditKnownLibrary *known) {
  uint8_t bytes[kCapHeaderSize];
  if (!CapFileSize(run->work, &run->work_size) || CapFileReadAt(run->work, 0, bytes, kCapHeaderSize) != kCapHeaderSize) {
    return kWorkHeaderShort;
  }
  // Written front to back and flushed before the move: the sequential hint lets the system
  // put the file on the disk while it is written, so the flush has little left to wait for.
  run->out = CreateFileA(staging, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (run->out == INVALID_HANDLE_VALUE) return kOutputNotCreated;
  int32_t result = WriteLibrary(s, run);
  CloseHandle(run->out);
  run->out = INVALID_HANDLE_VALUE;
  if (result == kSaved && known != nullptr && ChangedSince(*known, out_path)) result = kLibraryChanged;
  if (result == kSaved && !MoveFileExA(staging, out_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = kOutputNotCreated;
  }
  if (result != kSaved) DeleteFileA(staging);
  return result;
}

}  // namespace

void EditKnow(EditKnownLibrary *k, const char *path, const uint8_t header[kCapHeaderSize]) {
  std::snprintf(k->path, sizeof k->path, "%s", path);
  std::memcpy(k->header, header, kCapHeaderSize);
}

extern "C" int32_t CAPSUPPORT_CALL CapEditSave(const char *folder, const char *file) {
  EditState &s = edit_state;
  if (!s.editing) return kSaveNotEditing;
  char out_path[kEditPathSize];
  if (!CapJoinPath(folder, file, out_path, sizeof out_path)) return kOutputNotCreated;
  char random[17];
  CapRandomName(random);
  char staging[kEditPathSize + kStagingSuffixSize];
  std::snprintf(staging, sizeof staging, "%s.%s.tmp", out_path, random);
  SaveRun run{INVALID_HANDLE_VALUE, 0, INVALID_HANDLE_VALUE, {}, {}, 0};
  run.work = EditOpenWorkCopy(s, false);
  if (run.work == INVALID_HANDLE_VALUE) return kWorkNotOpened;
  EditKnownLibrary *known = KnownAt(&s, out_path);
  int32_t result = SaveOpened(s, &run, out_path, staging, known);
  CloseHandle(run.work);
  if (result == kSaved) {
    uint8_t written[kCapHeaderSize];
    CapHeaderFormat(run.out_header, written);
    if (known != nullptr) std::memcpy(known->header, written, kCapHeaderSize);
    else EditKnow(&s.saved, out_path, written);
  }
  return result;
}
