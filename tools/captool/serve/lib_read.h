// How the server reads capture libraries: every read opens the file, reads and closes it within
// the one request, and takes no sharing mark. A camera's hourly writer opens its current library
// with no sharing; a mark of ours would make that open fail and the camera lose the frame. So the
// bytes are read plainly and then checked: a header whose fields do not agree with the file, or a
// record header that is not the one indexed, is read again (the writer may have been in the middle
// of its header rewrite), and never taken as it came.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "caplib/format.h"

namespace serve {

// A file opened for the length of one request, without any sharing mark.
struct PlainFile {
  std::FILE *f = nullptr;
  uint64_t size = 0;
};
bool plain_open(const std::string &path, PlainFile *out);
void plain_close(PlainFile *f);
// Reads up to n bytes at offset; returns how many arrived.
uint32_t plain_read_at(PlainFile *f, uint64_t offset, void *buf, uint32_t n);
// A CapReadAt over a PlainFile passed as the context.
uint32_t plain_cap_read_at(void *file, uint32_t offset, uint8_t *buf, uint32_t n);

// The library's header, read until its fields agree with the file (signature J P, first_offset
// 28, end_offset within the file, last_offset below end_offset): a few tries a millisecond apart.
// False when the file holds no such header; *h then holds what the last try read, when any.
bool read_consistent_header(PlainFile *f, CapLibHeader *h, bool *has_header);

// "YYYYMMDDhhmm" of the header's creation fields: which library a name stands for at the moment
// (a camera's current library is set aside and a new one begun under the same name every hour).
std::string generation_of(const CapLibHeader &h);

// One record as the index found it.
struct RecordEntry {
  uint32_t offset;     // of its 36-byte header
  uint32_t jpeg_size;
  uint32_t record_no;  // as stored (damaged libraries may disagree with the position)
  int32_t seconds;     // seconds of the day from the stamp's hh:mm:ss, or -1 when it has none
  char stamp[kCapTimeStampSize + 1];
};

// The records of one library that read whole, one after the other from offset 28 as the
// library's own readers reach them, up to the header's count. Grows as a live library grows.
struct LibraryIndex {
  std::mutex lock;
  std::string path;
  std::string generation;   // of the header the records were indexed under
  CapLibHeader header{};
  std::vector<RecordEntry> records;
  uint64_t walked_to = kCapFirstOffset;  // where the next record's header would be
  bool stopped = false;     // the walk met a record that does not lie whole: no more will come
  // A damaged library (the walk ended short of the header's count): its records found past the
  // damage by the recovery scan, as a repair would keep them, for this length of the file.
  bool recovered = false;
  uint64_t recovered_size = 0;
};

// Brings the index up to the library's present header: a new generation starts it afresh, more
// records extend it. When the walk from offset 28 ends short of the header's count (a damaged
// library), the index becomes every whole record the recovery scan finds, past the damage too.
// Returns false when the file cannot be read as a library at all.
bool refresh_index(LibraryIndex *index);

// Parses "hh:mm:ss" at character 11 of a stamp, or a bare "hh:mm:ss"; -1 when it is not one.
int32_t stamp_seconds(const char *text);

// Reads record `position` (1-based, in the index) of the library into jpeg: opens the file,
// checks that the header's generation and the record's header are still those indexed (a torn
// or changed read is tried again, then the index refreshed), reads the JPEG bytes, closes.
enum class FrameResult { kOk, kNoSuchRecord, kGone, kUnreadable };
FrameResult read_frame(LibraryIndex *index, const std::string &generation, uint32_t position, std::string *jpeg,
                       RecordEntry *entry);

}  // namespace serve
