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
  CapLibHeader planned;     // also counts the records gathered in record_buffer, not yet written
  uint32_t used;            // the bytes of those records
};

// Writes the gathered records in one write: false when it fell short, and then the output
// header counts the records written whole and nothing of the one cut.
bool FlushRecords(const EditState &s, SaveRun *run) {
  if (run->used == 0) return true;
  int32_t whole = 0;
  uint32_t whole_bytes = 0;
  const bool written = EditWriteRecords(run->out, s.record_buffer, run->used, &whole, &whole_bytes);
  if (written) {
    run->out_header = run->planned;
  } else if (whole > 0) {
    uint32_t last = 0;  // the last whole record's place in the batch
    for (int32_t k = 0; k + 1 < whole; ++k) last += kCapRecordHeaderSize + CapLoadU32(s.record_buffer + last + kCapJpegSizeAt);
    run->out_header.record_count += static_cast<uint32_t>(whole);
    run->out_header.last_offset = run->out_header.end_offset + last;
    run->out_header.end_offset += whole_bytes;
  }
  run->used = 0;
  run->planned = run->out_header;
  return written;
}

// Reads entry i's record from `location` of the working copy into record_buffer behind the
// records gathered there and gives it its output header: kSaved; kSavedEarly for the quiet end
// (no complete record there, or the output would outgrow the largest library); kWorkNotRead; or
// kOutputNotWhole when the gathered records, written first because this one would not fit
// behind them, fell short.
constexpr int32_t kSavedEarly = -1;
int32_t Gather(const EditState &s, SaveRun *run, int32_t i, uint32_t location) {
  CapRecordHeader r{};
  EditPlace place = EditReadRecordAt(run->work, run->work_size, location, &r);
  if (place == kEditNoRecord) return kSavedEarly;
  if (place == kEditReadFailed) return kWorkNotRead;
  const uint32_t n = r.jpeg_size;
  if (run->used + kCapRecordHeaderSize + n > kEditRecordBufferSize && !FlushRecords(s, run)) return kOutputNotWhole;
  // The JPEG bytes follow the header just read: one seek per record.
  uint8_t *record = s.record_buffer + run->used;
  DWORD got = 0;
  if (n > 0 && !(ReadFile(run->work, record + kCapRecordHeaderSize, n, &got, nullptr) && got == n)) return kWorkNotRead;
  const uint32_t at = run->planned.end_offset;
  if (uint64_t{at} + kCapRecordHeaderSize + n > kCapMaxFileSize) return kSavedEarly;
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
// gathered in record_buffer, which goes to the output about a megabyte at a time. Whatever ends
// the loop, the records gathered before it are written first, so that a failed write is
// reported as it would be had each record been written on its own.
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
  if (result == kOutputNotWhole) return result;
  if (!FlushRecords(s, run)) return kOutputNotWhole;
  return result == kSavedEarly ? kSaved : result;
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
  SaveRun run{INVALID_HANDLE_VALUE, 0, INVALID_HANDLE_VALUE, {}, {}, 0};
  run.work = EditOpenWorkCopy(s, false);
  if (run.work == INVALID_HANDLE_VALUE) return kWorkNotOpened;
  int32_t result = SaveOpened(s, &run, out_path);
  if (run.out != INVALID_HANDLE_VALUE) CloseHandle(run.out);
  CloseHandle(run.work);
  return result;
}
