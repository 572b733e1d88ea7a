// The record index: the location rule, insertion and removal of entries, renumbering, and the
// working copy's opens and record reads shared by the editor's operations.
#include <cstring>

#include "capedit/edit_state.h"
#include "caplib/libfile.h"

EditState edit_state{};

uint32_t EditLocation(const EditState &s, int32_t i) {
  return i == 0 ? s.header.first_offset : EditField(s, i - 1, kCapNextOffsetAt);
}

void EditSetLocation(EditState *s, int32_t i, uint32_t location) {
  if (i == 0) {
    s->header.first_offset = location;
  } else {
    EditSetField(s, i - 1, kCapNextOffsetAt, location);
  }
}

void EditBlankStamp(uint8_t out[kCapTimeStampSize]) { std::memset(out, ' ', kCapTimeStampSize); }

namespace {

// Entries 0 to end - 1 get record_no k + 1.
void RenumberBelow(EditState *s, int32_t end) {
  uint8_t *entry = EditEntry(*s, 0) + kCapRecordNoAt;
  for (int32_t k = 0; k < end; ++k, entry += kEditEntrySize) CapStoreU32(entry, static_cast<uint32_t>(k) + 1);
}

}  // namespace

// The entries behind the position move one place and take their new numbers in the same single
// pass (the place an insertion or deletion costs is that pass); the entries before it are
// renumbered too, which only changes numbers that the opened library held out of order.
void EditInsertEntry(EditState *s, int32_t j, uint32_t jpeg_size, uint32_t location) {
  const int32_t count = EditCount(*s);
  uint8_t *entry = EditEntry(*s, count);
  for (int32_t k = count; k > j; --k, entry -= kEditEntrySize) {
    std::memcpy(entry, entry - kEditEntrySize, kEditEntrySize);
    CapStoreU32(entry + kCapRecordNoAt, static_cast<uint32_t>(k) + 1);
  }
  EditSetCount(s, count + 1);
  CapRecordHeader r{};
  r.record_no = static_cast<uint32_t>(j) + 1;
  r.prev_offset = 0;
  r.next_offset = EditLocation(*s, j);  // the link before place j still leads to its old record
  r.jpeg_size = jpeg_size;
  EditBlankStamp(r.time_stamp);
  CapRecordFormat(r, EditEntry(*s, j));
  EditSetLocation(s, j, location);
  RenumberBelow(s, j);
}

void EditRemoveEntry(EditState *s, int32_t i) {
  const int32_t count = EditCount(*s);
  EditSetLocation(s, i, EditField(*s, i, kCapNextOffsetAt));
  if (count == 1) {
    EditSetCount(s, 0);
    s->header.first_offset = kCapFirstOffset;
    s->header.record_count = 0;
    return;
  }
  uint8_t *entry = EditEntry(*s, i);
  for (int32_t k = i; k < count - 1; ++k, entry += kEditEntrySize) {
    std::memcpy(entry, entry + kEditEntrySize, kEditEntrySize);
    CapStoreU32(entry + kCapRecordNoAt, static_cast<uint32_t>(k) + 1);
  }
  EditSetCount(s, count - 1);
  RenumberBelow(s, i);
  s->header.record_count = static_cast<uint32_t>(count - 1);
}

HANDLE EditOpenWorkCopy(const EditState &s, bool for_writing) {
  if (s.work_path[0] == '\0') return INVALID_HANDLE_VALUE;
  DWORD access = for_writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  return CreateFileA(s.work_path, access, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE EditCreateFile(const char *path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

EditPlace EditReadRecordAt(HANDLE work, uint32_t work_size, uint32_t location, CapRecordHeader *r) {
  // Below 28 a "record" would be the library header read as one; the checks come before any read
  // so that a location the open could not fill is never mistaken for a record.
  if (location < kCapFirstOffset || work_size < kCapRecordHeaderSize || location > work_size - kCapRecordHeaderSize) {
    return kEditNoRecord;
  }
  uint8_t bytes[kCapRecordHeaderSize];
  if (CapFileReadAt(work, location, bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize) return kEditReadFailed;
  CapRecordParse(bytes, kCapRecordHeaderSize, r);
  uint64_t end = uint64_t{location} + kCapRecordHeaderSize + r->jpeg_size;
  if (r->jpeg_size > kEditJpegBufferSize || end > work_size) return kEditNoRecord;
  return kEditWholeRecord;
}
