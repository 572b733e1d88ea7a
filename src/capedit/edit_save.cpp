// Saving the edit as a new, compact library: the index's entries in order, each record's bytes
// fetched from the working copy by the location rule and written back to back from offset 28,
// numbered from 1 and linked for the new file, with the time stamps the index holds.
//
// The output's header is written first as an empty library's and last with the final values, so
// it describes exactly the records written whole. The loop ends quietly (result 0) at an entry
// whose place holds no complete record; a failed read or write of bytes that are there is
// reported, and the output is cut back to the whole records before it.
#include <cstring>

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
  kOutputNotWhole = 5,  // a write to the output fell short
  kWorkNotRead = 6,     // a record's bytes could not be read from the working copy
};

struct SaveRun {
  HANDLE work;
  uint32_t work_size;
  HANDLE out;
  CapLibHeader out_header;  // describes the records written whole so far
};

// Writes one record at the output's end: false when a write fell short.
bool WriteOne(const EditState &s, SaveRun *run, int32_t i, uint32_t n) {
  CapRecordHeader r{};
  const uint32_t at = run->out_header.end_offset;
  r.record_no = static_cast<uint32_t>(i) + 1;
  r.prev_offset = i == 0 ? kCapFirstOffset : run->out_header.last_offset;
  r.next_offset = at + kCapRecordHeaderSize + n;
  r.jpeg_size = n;
  std::memcpy(r.time_stamp, EditEntry(s, i) + kCapTimeStampAt, kCapTimeStampSize);
  CapRecordFormat(r, s.record_buffer);  // right in front of the JPEG bytes: one write
  DWORD put = 0;
  const DWORD size = kCapRecordHeaderSize + n;
  if (!(WriteFile(run->out, s.record_buffer, size, &put, nullptr) && put == size)) return false;
  run->out_header.record_count += 1;
  run->out_header.last_offset = at;
  run->out_header.end_offset = r.next_offset;
  return true;
}

// The records in the index's order, each fetched from its location in the working copy.
int32_t SaveRecords(const EditState &s, SaveRun *run) {
  uint32_t location = s.header.first_offset;
  const int32_t count = EditCount(s);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t next_location = EditField(s, i, kCapNextOffsetAt);
    CapRecordHeader r{};
    EditPlace place = EditReadRecordAt(run->work, run->work_size, location, &r);
    if (place == kEditNoRecord) return kSaved;
    if (place == kEditReadFailed) return kWorkNotRead;
    // The JPEG bytes follow the header just read: one seek per record.
    DWORD got = 0;
    if (r.jpeg_size > 0 && !(ReadFile(run->work, s.jpeg_buffer, r.jpeg_size, &got, nullptr) && got == r.jpeg_size)) {
      return kWorkNotRead;
    }
    if (uint64_t{run->out_header.end_offset} + kCapRecordHeaderSize + r.jpeg_size > kCapMaxFileSize) return kSaved;
    if (!WriteOne(s, run, i, r.jpeg_size)) return kOutputNotWhole;
    location = next_location;
  }
  return kSaved;
}

int32_t SaveOpened(const EditState &s, SaveRun *run, const char *out_path) {
  uint8_t bytes[kCapHeaderSize];
  if (!CapFileSize(run->work, &run->work_size) || CapFileReadAt(run->work, 0, bytes, kCapHeaderSize) != kCapHeaderSize) {
    return kWorkHeaderShort;
  }
  run->out = EditCreateFile(out_path);
  if (run->out == INVALID_HANDLE_VALUE) return kOutputNotCreated;
  run->out_header = s.header;
  run->out_header.end_offset = kCapFirstOffset;
  run->out_header.record_count = 0;
  run->out_header.first_offset = kCapFirstOffset;
  run->out_header.last_offset = kCapFirstOffset;
  CapHeaderFormat(run->out_header, bytes);
  if (!CapFileWriteAt(run->out, 0, bytes, kCapHeaderSize)) return kOutputNotWhole;
  int32_t result = SaveRecords(s, run);
  // A record cut by a failed write is dropped, so the file ends where its header says.
  if (result == kOutputNotWhole &&
      SetFilePointer(run->out, static_cast<LONG>(run->out_header.end_offset), nullptr, FILE_BEGIN) !=
          INVALID_SET_FILE_POINTER) {
    SetEndOfFile(run->out);
  }
  CapHeaderFormat(run->out_header, bytes);
  if (!CapFileWriteAt(run->out, 0, bytes, kCapHeaderSize)) result = kOutputNotWhole;
  return result;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL CapEditSave(const char *folder, const char *file) {
  const EditState &s = edit_state;
  if (!s.editing) return kSaveNotEditing;
  char out_path[kEditPathSize];
  if (!CapJoinPath(folder, file, out_path, sizeof out_path)) return kOutputNotCreated;
  SaveRun run{INVALID_HANDLE_VALUE, 0, INVALID_HANDLE_VALUE, {}};
  run.work = EditOpenWorkCopy(s, false);
  if (run.work == INVALID_HANDLE_VALUE) return kWorkNotOpened;
  int32_t result = SaveOpened(s, &run, out_path);
  if (run.out != INVALID_HANDLE_VALUE) CloseHandle(run.out);
  CloseHandle(run.work);
  return result;
}
