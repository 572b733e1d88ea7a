// Inserting, replacing and deleting records. A new or replaced record is appended to the working
// copy at header.end_offset and the index relinked to it; a deletion changes the index alone.
//
// A write that falls short is reported (result 1) after the index already counts the record, and
// the link to it is set to location 0: the bytes at its place may be cut, and a later append past
// them would make the gap read as a record of zeros, so the record is known to be absent instead.
#include <cstring>

#include "capedit/edit_encode.h"
#include "capedit/edit_state.h"
#include "capsupport.h"
#include "caplib/libfile.h"

namespace {

enum ChangeResult {
  kChanged = 0,
  kChangeRefused = 1,  // no edit, bad position, full index, working copy at its size limit, short write
  kBmpNotUsable = 4,   // also: the working copy cannot be opened
};

constexpr int32_t kModeBefore = 0;
constexpr int32_t kModeAfresh = 3;

// Encodes the BMP and opens the working copy for writing; on success *n and *work are set. A
// record that would take the working copy past the largest library is refused, nothing changed.
int32_t Prepare(EditState *s, const char *bmp_file, uint32_t location, uint32_t *n, HANDLE *work) {
  *n = EditEncodeBmp(s, bmp_file);
  if (*n == 0) return kBmpNotUsable;
  *work = EditOpenWorkCopy(*s, true);
  if (*work == INVALID_HANDLE_VALUE) return kBmpNotUsable;
  if (uint64_t{location} + kCapRecordHeaderSize + *n <= kCapMaxFileSize) return kChanged;
  CloseHandle(*work);
  return kChangeRefused;
}

// Writes entry i's 36 bytes as the record header at location, followed by the n JPEG bytes, in
// one write (the header goes in front of jpeg_buffer), and closes the working copy.
bool WriteRecord(const EditState &s, HANDLE work, int32_t i, uint32_t location, uint32_t n) {
  std::memcpy(s.record_buffer, EditEntry(s, i), kCapRecordHeaderSize);
  bool whole = CapFileWriteAt(work, location, s.record_buffer, kCapRecordHeaderSize + n);
  CloseHandle(work);
  return whole;
}

int32_t StartAfresh(EditState *s, const char *bmp_file) {
  uint32_t n = 0;
  HANDLE work = INVALID_HANDLE_VALUE;
  int32_t prepared = Prepare(s, bmp_file, kCapFirstOffset, &n, &work);
  if (prepared != kChanged) return prepared;
  EditSetCount(s, 1);
  CapRecordHeader r{};
  r.record_no = 1;
  r.prev_offset = kCapFirstOffset;
  r.next_offset = kCapFirstOffset + kCapRecordHeaderSize + n;
  r.jpeg_size = n;
  EditBlankStamp(r.time_stamp);
  CapRecordFormat(r, EditEntry(*s, 0));
  s->header.end_offset = r.next_offset;
  s->header.record_count = 1;
  s->header.first_offset = kCapFirstOffset;
  if (WriteRecord(*s, work, 0, kCapFirstOffset, n)) return kChanged;
  EditSetLocation(s, 0, kEditNoLocation);
  return kChangeRefused;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL CapEditAddJpgRec(int32_t position, const char *bmp_file, int32_t mode) {
  EditState *s = &edit_state;
  if (!s->editing) return kChangeRefused;
  if (mode == kModeAfresh) return StartAfresh(s, bmp_file);
  if (!EditHasPosition(*s, position) || EditCount(*s) >= kEditMaxEntries) return kChangeRefused;
  uint32_t n = 0;
  HANDLE work = INVALID_HANDLE_VALUE;
  const uint32_t location = s->header.end_offset;
  int32_t prepared = Prepare(s, bmp_file, location, &n, &work);
  if (prepared != kChanged) return prepared;
  const int32_t j = mode == kModeBefore ? position - 1 : position;
  EditInsertEntry(s, j, n, location);
  s->header.end_offset = location + kCapRecordHeaderSize + n;
  s->header.record_count += 1;
  if (WriteRecord(*s, work, j, location, n)) return kChanged;
  EditSetLocation(s, j, kEditNoLocation);
  return kChangeRefused;
}

extern "C" int32_t CAPSUPPORT_CALL CapEditSetJpgRec(int32_t position, const char *bmp_file) {
  EditState *s = &edit_state;
  if (!s->editing || !EditHasPosition(*s, position)) return kChangeRefused;
  uint32_t n = 0;
  HANDLE work = INVALID_HANDLE_VALUE;
  const uint32_t location = s->header.end_offset;
  int32_t prepared = Prepare(s, bmp_file, location, &n, &work);
  if (prepared != kChanged) return prepared;
  const int32_t i = position - 1;
  EditSetLocation(s, i, location);
  EditSetField(s, i, kCapJpegSizeAt, n);
  s->header.end_offset = location + kCapRecordHeaderSize + n;
  if (WriteRecord(*s, work, i, location, n)) return kChanged;
  EditSetLocation(s, i, kEditNoLocation);
  return kChangeRefused;
}

extern "C" int32_t CAPSUPPORT_CALL CapEditDelJpgRec(int32_t position) {
  EditState *s = &edit_state;
  if (!s->editing || !EditHasPosition(*s, position)) return kChangeRefused;
  EditRemoveEntry(s, position - 1);
  return kChanged;
}
