// The editor's one state record and its record index.
//
// EditIndex lies at the start of its buffer: a 32-bit count, then `count` 36-byte entries, each
// an image of a record header (format module layout) whose fields mean, while editing:
//   record_no    the entry's number; renumbered to position after every insertion and deletion
//   prev_offset  carried along, never read
//   next_offset  the location of the FOLLOWING entry's record in the working copy
//   jpeg_size    the record's JPEG byte count
//   time_stamp   the 20 bytes the save writes
// Location rule: entry 0's record lies at header.first_offset, entry i's at
// entries[i - 1].next_offset. A location of 0 marks an entry whose record is not in the working
// copy (a record the open could not copy, or one whose write fell short).
#pragma once
#include <cstdint>

#include "caplib/format.h"
#include "win.h"

constexpr uint32_t kEditJpegBufferSize = 1000000;
constexpr uint32_t kEditBmpBufferSize = 1500000;
constexpr uint32_t kEditIndexBufferSize = 3146500;
constexpr uint32_t kEditEntrySize = kCapRecordHeaderSize;
constexpr int32_t kEditMaxEntries = (kEditIndexBufferSize - 4) / kEditEntrySize;  // 87,402
constexpr uint32_t kEditPathSize = 1024;
constexpr uint32_t kEditNoLocation = 0;
constexpr uint32_t kEditRecordBufferSize = kCapRecordHeaderSize + kEditJpegBufferSize;

// A library whose contents the edit knows: its path as joined from the caller's folder and file,
// and the header read there at the open or written there by the edit's last save. A save over it
// first checks that its header is still that one.
struct EditKnownLibrary {
  char path[kEditPathSize];  // empty: none
  uint8_t header[kCapHeaderSize];
};

struct EditState {
  int32_t editing;              // a library is open for editing
  uint8_t *record_buffer;       // kEditRecordBufferSize: a record header's 36 bytes, then jpeg_buffer; the open
                                // and the save gather whole records here and write them in one piece
  uint8_t *jpeg_buffer;         // kEditJpegBufferSize: one record's JPEG bytes (record_buffer + 36)
  uint8_t *bmp_buffer;          // kEditBmpBufferSize: one BMP file image
  uint8_t *index;               // kEditIndexBufferSize: the EditIndex
  CapLibHeader header;          // as read; end_offset, record_count, first_offset kept current
  char folder[kEditPathSize];       // the edit's own folder inside the temporary folder, made by
                                    // the open, removed with its files by the close; empty when none
  char temp_folder[kEditPathSize];  // folder + a backslash: where the working copy and the frame go
  char work_path[kEditPathSize];    // temp_folder + the library's file name; empty when unusable
  EditKnownLibrary opened;          // the opened library: as read at the open, or last saved over
  EditKnownLibrary saved;           // the destination of the last save to any other file
};

// Records that the library at path holds the given header.
void EditKnow(EditKnownLibrary *k, const char *path, const uint8_t header[kCapHeaderSize]);

extern EditState edit_state;

// The index's count and entries.
inline int32_t EditCount(const EditState &s) { return static_cast<int32_t>(CapLoadU32(s.index)); }
inline void EditSetCount(EditState *s, int32_t count) { CapStoreU32(s->index, static_cast<uint32_t>(count)); }
inline uint8_t *EditEntry(const EditState &s, int32_t i) { return s.index + 4 + static_cast<size_t>(i) * kEditEntrySize; }
inline uint32_t EditField(const EditState &s, int32_t i, uint32_t at) { return CapLoadU32(EditEntry(s, i) + at); }
inline void EditSetField(EditState *s, int32_t i, uint32_t at, uint32_t v) { CapStoreU32(EditEntry(*s, i) + at, v); }

// True when position (from 1) names an entry.
inline bool EditHasPosition(const EditState &s, int32_t position) {
  return position >= 1 && position <= EditCount(s);
}

// The location of entry i's record by the location rule.
uint32_t EditLocation(const EditState &s, int32_t i);
// Makes the link that leads to entry i's record point at `location`.
void EditSetLocation(EditState *s, int32_t i, uint32_t location);

// Opens a place for a new entry at j (entries j.. move one place up, the count grows by one),
// fills it as an inserted record of jpeg_size bytes at `location` (prev_offset 0, 20 blanks),
// links it in: its next_offset takes the link that led to the record that held place j, and that
// link now leads to `location`. Every entry k then holds record_no k + 1. The caller checked that
// the index has room.
void EditInsertEntry(EditState *s, int32_t j, uint32_t jpeg_size, uint32_t location);
// Removes entry i: the link that led to it now leads to its successor; later entries move down
// one place and are renumbered; header.record_count follows.
void EditRemoveEntry(EditState *s, int32_t i);
// The 20 blanks of a record whose time stamp was never set.
void EditBlankStamp(uint8_t out[kCapTimeStampSize]);

// The edit's own folder: made anew inside the platform's temporary folder under an
// unpredictable name, open to its owner alone, so that no other edit (in this process or
// another, by this user or another) shares or plants its files. Fills folder and temp_folder;
// false, with both empty, when there is no temporary folder or no folder can be made there.
bool EditMakeFolder(EditState *s);
// Removes the working copy, the extracted frame and the folder, if made, and forgets their
// names; a folder that will not go is kept (names and all) for the next call to try again.
void EditRemoveFolder(EditState *s);

// Working copy files: opened for reading (others may write), or for reading and writing.
HANDLE EditOpenWorkCopy(const EditState &s, bool for_writing);
// Creates (or replaces) a file the editor writes: read and write, others may write.
HANDLE EditCreateFile(const char *path);

// What lies at a location of the working copy (work_size bytes long).
enum EditPlace {
  kEditWholeRecord,  // a record header whose JPEG bytes lie whole in the file and fit jpeg_buffer
  kEditNoRecord,     // below 28, past the end, cut short or too large: holds no complete record
  kEditReadFailed,   // the header could not be read although the file holds it
};
EditPlace EditReadRecordAt(HANDLE work, uint32_t work_size, uint32_t location, CapRecordHeader *r);

// Writes the `size` bytes at the start of buf, records back to back (each a 36-byte header whose
// jpeg_size is followed by that many bytes), in one write. True when all of them went out;
// either way *whole_records and *whole_bytes tell how many records from the start are known to
// lie whole in the file: a short write, or one that failed part-way, loses the record it cut
// and nothing before it.
bool EditWriteRecords(HANDLE file, const uint8_t *buf, uint32_t size, int32_t *whole_records, uint32_t *whole_bytes);
