// Opening and closing an edit: the working copy in the edit's own folder inside the user's
// temporary folder, and the record index built while the library is copied into it, record
// after record from offset 28.
//
// The index's links are set to where the copy put each record, which for a library written by
// the format's rule are the library's own next_offset values. A record that could not be copied
// leaves its entry, and every entry after it, with location 0 ("not in the working copy"), and
// header.end_offset is where the copy ended: later edits append there, never over a copied
// record, whatever the library's header claimed.
#include <cstring>

#include "capedit/edit_state.h"
#include "capsupport.h"
#include "caplib/libfile.h"
#include "frame/page_memory.h"

namespace {

enum OpenResult {
  kOpened = 0,
  kOpenRefused = 1,  // an edit is open, no memory, or a record could not be copied
  kLibraryNotOpened = 2,
  kHeaderShort = 3,
  kWorkNotCreated = 4,
  kWorkHeaderShort = 5,
};

// jpeg_buffer has a record header's room in front of it (the allocation rounds up to whole pages
// either way), so that a record goes to a file in one write.
bool AllocateBuffers(EditState *s) {
  s->record_buffer = PageAlloc(kEditRecordBufferSize);
  if (s->record_buffer != nullptr) {
    s->jpeg_buffer = s->record_buffer + kCapRecordHeaderSize;
    s->bmp_buffer = PageAlloc(kEditBmpBufferSize);
  }
  if (s->bmp_buffer != nullptr) s->index = PageAlloc(kEditIndexBufferSize);
  return s->index != nullptr;
}

void ReleaseBuffers(EditState *s) {
  PageFree(s->record_buffer);
  s->jpeg_buffer = nullptr;
  PageFree(s->bmp_buffer);
  PageFree(s->index);
}

// A library's file name names a file in its folder and nothing else: with a separator or as
// "." or "..", the working copy made under that name would land outside the edit's folder.
bool PlainFileName(const char *file) {
  if (file == nullptr || file[0] == '\0' || std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0) return false;
  return std::strpbrk(file, "\\/") == nullptr;
}

// The edit's folder, then work_path = temp_folder + file. False when either cannot be had.
bool MakeWorkPath(EditState *s, const char *file) {
  if (!EditMakeFolder(s)) return false;
  if (!CapJoinPath(s->temp_folder, file, s->work_path, kEditPathSize)) s->work_path[0] = '\0';
  return s->work_path[0] != '\0';
}

bool ReadWhole(HANDLE file, void *buf, uint32_t n) {
  DWORD got = 0;
  return n == 0 || (ReadFile(file, buf, n, &got, nullptr) && got == n);
}

bool WriteWhole(HANDLE file, const void *buf, uint32_t n) {
  DWORD put = 0;
  return n == 0 || (WriteFile(file, buf, n, &put, nullptr) && put == n);
}

// The copy's progress. Each record is read as before (its header, then its JPEG bytes, straight
// behind the records read earlier), but whole records gather in record_buffer and go to the
// working copy in one write when the next one would not fit: a write per record costs the file
// system far more per byte than one per megabyte.
struct CopyRun {
  HANDLE library;
  HANDLE work;
  uint32_t batch_at;     // working-copy offset of record_buffer[0]
  uint32_t used;         // bytes of whole records in record_buffer, not yet written
  int32_t batch_first;   // the first of them
  int32_t stop;          // the first record not copied (the count when all are)
  uint32_t end;          // working-copy offset where the copied records end
};

// Writes the batch. A write that fell short keeps the records it wrote whole and stops the copy
// at the one it cut.
bool FlushBatch(EditState *s, CopyRun *run, int32_t batch_records) {
  if (run->used == 0) return true;
  int32_t whole = 0;
  uint32_t whole_bytes = 0;
  bool written = EditWriteRecords(run->work, s->record_buffer, run->used, &whole, &whole_bytes);
  run->end = run->batch_at + whole_bytes;
  if (!written && run->batch_first + whole < run->stop) run->stop = run->batch_first + whole;
  run->batch_at += run->used;
  run->batch_first += batch_records;
  run->used = 0;
  return written;
}

// Copies the records one after the other from offset 28 and fills the index. Returns kOpened or
// kOpenRefused.
int32_t CopyRecords(EditState *s, HANDLE library, HANDLE work) {
  uint32_t claimed = s->header.record_count;
  int32_t count = claimed > static_cast<uint32_t>(kEditMaxEntries) ? kEditMaxEntries : static_cast<int32_t>(claimed);
  int32_t result = count == static_cast<int32_t>(claimed) ? kOpened : kOpenRefused;
  EditSetCount(s, count);
  s->header.record_count = static_cast<uint32_t>(count);
  CopyRun run{library, work, kCapFirstOffset, 0, 0, count, kCapFirstOffset};
  uint8_t *buf = s->record_buffer;
  int32_t stored = 0;  // entries 0 to stored - 1 hold the header read for them
  int32_t k = 0;
  for (; k < count; ++k) {
    if (run.used + kCapRecordHeaderSize > kEditRecordBufferSize && !FlushBatch(s, &run, k - run.batch_first)) break;
    uint8_t *header = buf + run.used;
    if (!ReadWhole(library, header, kCapRecordHeaderSize)) break;
    std::memcpy(EditEntry(*s, k), header, kCapRecordHeaderSize);
    stored = k + 1;
    const uint32_t at = run.batch_at + run.used;
    const uint32_t n = CapLoadU32(header + kCapJpegSizeAt);
    if (n > kEditJpegBufferSize || uint64_t{at} + kCapRecordHeaderSize + n > kCapMaxFileSize) break;
    if (run.used + kCapRecordHeaderSize + n > kEditRecordBufferSize) {
      if (!FlushBatch(s, &run, k - run.batch_first)) break;
      std::memmove(buf, header, kCapRecordHeaderSize);
      header = buf;
    }
    if (!ReadWhole(library, header + kCapRecordHeaderSize, n)) break;
    EditSetLocation(s, k, at);
    run.used += kCapRecordHeaderSize + n;
  }
  if (k < run.stop) run.stop = k;  // the record the loop ended at
  FlushBatch(s, &run, k - run.batch_first);
  if (run.stop < count) {
    result = kOpenRefused;
    // Entries past the first record not copied were never read as far as the index is concerned.
    if (stored > run.stop + 1) {
      std::memset(EditEntry(*s, run.stop + 1), 0, static_cast<size_t>(stored - run.stop - 1) * kEditEntrySize);
    }
    EditSetLocation(s, run.stop, kEditNoLocation);
    EditSetField(s, run.stop, kCapNextOffsetAt, kEditNoLocation);
  } else if (count > 0) {
    EditSetField(s, count - 1, kCapNextOffsetAt, run.end);
  }
  s->header.end_offset = run.end;
  return result;
}

int32_t OpenAndCopy(EditState *s, const char *library_path, const char *file) {
  HANDLE library = CapOpenForReading(library_path);
  if (library == INVALID_HANDLE_VALUE) return kLibraryNotOpened;
  int32_t result = kOpened;
  HANDLE work = INVALID_HANDLE_VALUE;
  uint8_t bytes[kCapHeaderSize];
  if (CapFileReadAt(library, 0, bytes, kCapHeaderSize) != kCapHeaderSize) {
    result = kHeaderShort;
  } else {
    EditKnow(&s->opened, library_path, bytes);
    CapHeaderParse(bytes, kCapHeaderSize, &s->header);
    // Until records are copied the index is empty and nothing lies in the working copy past 28.
    s->header.record_count = 0;
    s->header.first_offset = kCapFirstOffset;
    s->header.end_offset = kCapFirstOffset;
    if (MakeWorkPath(s, file)) work = EditCreateFile(s->work_path);
    if (work == INVALID_HANDLE_VALUE) {
      result = kWorkNotCreated;
    } else if (!WriteWhole(work, bytes, kCapHeaderSize)) {
      result = kWorkHeaderShort;
    } else {
      CapHeaderParse(bytes, kCapHeaderSize, &s->header);
      result = CopyRecords(s, library, work);
    }
  }
  if (work != INVALID_HANDLE_VALUE) CloseHandle(work);
  CloseHandle(library);
  return result;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL CapEditOpen(const char *folder, const char *file) {
  EditState *s = &edit_state;
  if (s->editing) return kOpenRefused;
  s->editing = 1;
  if (!AllocateBuffers(s)) {
    ReleaseBuffers(s);
    s->editing = 0;
    return kOpenRefused;
  }
  s->header = CapLibHeader{};
  EditRemoveFolder(s);  // what an earlier edit could not remove at its close
  s->work_path[0] = '\0';
  s->opened.path[0] = '\0';
  s->saved.path[0] = '\0';
  char library_path[kEditPathSize];
  int32_t result = kLibraryNotOpened;
  if (PlainFileName(file) && CapJoinPath(folder, file, library_path, sizeof library_path)) {
    result = OpenAndCopy(s, library_path, file);
  }
  // Without a working copy of this edit's making nothing may be written or saved from work_path.
  if (result == kLibraryNotOpened || result == kHeaderShort || result == kWorkNotCreated) s->work_path[0] = '\0';
  return result;
}

extern "C" int32_t CAPSUPPORT_CALL CapEditClose(void) {
  EditRemoveFolder(&edit_state);
  ReleaseBuffers(&edit_state);
  edit_state.editing = 0;
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL CapEditGetInf(void) { return edit_state.editing ? EditCount(edit_state) : 0; }
