// The capture library format: layouts, names, the append rule and the invariant checker.
#include "caplib/format.h"

#include <cstdio>
#include <cstring>

// The cursor borrows the bytes and starts at 0 with ok set. A failed read clears ok for good, so a
// parser can read all its fields in a row and test ok once at the end.
CapCursor CapCursorOver(const uint8_t *data, size_t size) { return CapCursor{data, size, 0, true}; }

// Only checks for room; the getters move pos themselves. Because pos never passes size, size - pos
// cannot wrap, while pos + n could. Once ok is false even a read that would fit is refused, so
// fields after a gap are not filled from the wrong place.
static bool CapCursorTake(CapCursor *c, size_t n) {
  if (!c->ok || c->size - c->pos < n) {
    c->ok = false;
    return false;
  }
  return true;
}

// A refused read yields 0, which is also a valid value: only ok tells the two apart.
uint8_t CapGetU8(CapCursor *c) {
  if (!CapCursorTake(c, 1)) return 0;
  return c->data[c->pos++];
}

// Low byte first, whatever the host's byte order: the bytes 34 12 give 0x1234.
uint16_t CapGetU16(CapCursor *c) {
  if (!CapCursorTake(c, 2)) return 0;
  uint16_t v = static_cast<uint16_t>(c->data[c->pos] | (c->data[c->pos + 1] << 8));
  c->pos += 2;
  return v;
}

uint32_t CapGetU32(CapCursor *c) {
  if (!CapCursorTake(c, 4)) return 0;
  const uint8_t *p = c->data + c->pos;
  c->pos += 4;
  // Each byte is widened before its shift; as a plain int, a byte of 0x80 or more shifted by 24
  // would run into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// All or nothing: when fewer than n bytes remain, out is zeroed whole and pos stays, so the caller
// never sees uninitialised bytes.
void CapGetBytes(CapCursor *c, uint8_t *out, size_t n) {
  if (!CapCursorTake(c, n)) {
    std::memset(out, 0, n);
    return;
  }
  std::memcpy(out, c->data + c->pos, n);
  c->pos += n;
}

// The writing counterpart of the cursor: it borrows the buffer, and the first put that does not
// fit clears ok and turns every later put into a no-op.
CapWriter CapWriterOver(uint8_t *data, size_t size) { return CapWriter{data, size, 0, true}; }

static bool CapWriterTake(CapWriter *w, size_t n) {
  if (!w->ok || w->size - w->pos < n) {
    w->ok = false;
    return false;
  }
  return true;
}

void CapPutU8(CapWriter *w, uint8_t v) {
  if (CapWriterTake(w, 1)) w->data[w->pos++] = v;
}

// Made of two single puts, low byte first. With one byte of room left the low byte is still
// written and the high one refused, unlike CapGetU16, which takes both or none.
void CapPutU16(CapWriter *w, uint16_t v) {
  CapPutU8(w, static_cast<uint8_t>(v));
  CapPutU8(w, static_cast<uint8_t>(v >> 8));
}

void CapPutU32(CapWriter *w, uint32_t v) {
  CapPutU16(w, static_cast<uint16_t>(v));
  CapPutU16(w, static_cast<uint16_t>(v >> 16));
}

void CapPutBytes(CapWriter *w, const uint8_t *bytes, size_t n) {
  if (!CapWriterTake(w, n)) return;
  std::memcpy(w->data + w->pos, bytes, n);
  w->pos += n;
}

// The order of the reads is the file layout; the offsets at the right add up to 28 bytes. Bytes
// past those are ignored, and fewer give false with *out untouched. No value is judged here: a
// wrong signature parses like any other, and CapHeaderAppendable and CapCheck look at it.
bool CapHeaderParse(const uint8_t *bytes, size_t n, CapLibHeader *out) {
  CapCursor c = CapCursorOver(bytes, n);
  CapLibHeader h;
  h.signature = CapGetU16(&c);       // 0
  h.version = CapGetU16(&c);         // 2
  h.end_offset = CapGetU32(&c);      // 4
  h.record_count = CapGetU32(&c);    // 8
  h.first_offset = CapGetU32(&c);    // 12
  h.last_offset = CapGetU32(&c);     // 16
  h.created_year = CapGetU16(&c);    // 20
  h.created_month = CapGetU8(&c);    // 22
  h.created_day = CapGetU8(&c);      // 23
  h.created_hour = CapGetU8(&c);     // 24
  h.created_minute = CapGetU8(&c);   // 25
  h.reserved = CapGetU16(&c);        // 26
  if (!c.ok) return false;
  *out = h;
  return true;
}

// Must put the fields in the same order and widths as CapHeaderParse reads them. They fill out
// exactly, so the writer's ok needs no test.
void CapHeaderFormat(const CapLibHeader &h, uint8_t out[kCapHeaderSize]) {
  CapWriter w = CapWriterOver(out, kCapHeaderSize);
  CapPutU16(&w, h.signature);       // 0
  CapPutU16(&w, h.version);         // 2
  CapPutU32(&w, h.end_offset);      // 4
  CapPutU32(&w, h.record_count);    // 8
  CapPutU32(&w, h.first_offset);    // 12
  CapPutU32(&w, h.last_offset);     // 16
  CapPutU16(&w, h.created_year);    // 20
  CapPutU8(&w, h.created_month);    // 22
  CapPutU8(&w, h.created_day);      // 23
  CapPutU8(&w, h.created_hour);     // 24
  CapPutU8(&w, h.created_minute);   // 25
  CapPutU16(&w, h.reserved);        // 26
}

// Four 32-bit fields and the 20-byte time stamp, 36 bytes in all. As with the header, *out changes
// only on success, and jpeg_size is taken as it stands: whether that many bytes follow is for the
// caller to check.
bool CapRecordParse(const uint8_t *bytes, size_t n, CapRecordHeader *out) {
  CapCursor c = CapCursorOver(bytes, n);
  CapRecordHeader r;
  r.record_no = CapGetU32(&c);                        // 0
  r.prev_offset = CapGetU32(&c);                      // 4
  r.next_offset = CapGetU32(&c);                      // 8
  r.jpeg_size = CapGetU32(&c);                        // 12
  CapGetBytes(&c, r.time_stamp, kCapTimeStampSize);   // 16
  if (!c.ok) return false;
  *out = r;
  return true;
}

void CapRecordFormat(const CapRecordHeader &r, uint8_t out[kCapRecordHeaderSize]) {
  CapWriter w = CapWriterOver(out, kCapRecordHeaderSize);
  CapPutU32(&w, r.record_no);                        // 0
  CapPutU32(&w, r.prev_offset);                      // 4
  CapPutU32(&w, r.next_offset);                      // 8
  CapPutU32(&w, r.jpeg_size);                        // 12
  CapPutBytes(&w, r.time_stamp, kCapTimeStampSize);  // 16
}

// With no records, last_offset is 28 like first_offset and end_offset. CapAppendPlan copies it
// into the first record's prev_offset, and 28 is what the checker expects there.
CapLibHeader CapHeaderEmpty(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute) {
  CapLibHeader h{};
  h.signature = kCapSignature;
  h.version = kCapVersion;
  h.end_offset = kCapFirstOffset;
  h.record_count = 0;
  h.first_offset = kCapFirstOffset;
  h.last_offset = kCapFirstOffset;
  h.created_year = year;
  h.created_month = static_cast<uint8_t>(month);
  h.created_day = static_cast<uint8_t>(day);
  h.created_hour = static_cast<uint8_t>(hour);
  h.created_minute = static_cast<uint8_t>(minute);
  h.reserved = 0;
  return h;
}

// The minute is left out on purpose: 14:05 and 14:59 of one day match, while 14:05 of the next day
// does not.
bool CapHeaderSameHour(const CapLibHeader &h, uint16_t year, uint16_t month, uint16_t day, uint16_t hour) {
  return h.created_year == year && h.created_month == month && h.created_day == day && h.created_hour == hour;
}

bool CapJoinPath(const char *folder, const char *name, char *out, size_t capacity) {
  if (capacity == 0) return false;
  // Every later refusal thus leaves an empty text. It also means out must not be the buffer that
  // holds folder or name, which are read after this.
  out[0] = '\0';
  if (folder == nullptr || name == nullptr) return false;
  size_t folder_len = std::strlen(folder);
  size_t name_len = std::strlen(name);
  // The length test comes first so that an empty folder is not indexed at -1. Only a backslash
  // counts as a separator already present.
  bool add_slash = folder_len == 0 || folder[folder_len - 1] != '\\';
  size_t total = folder_len + (add_slash ? 1 : 0) + name_len;
  // total leaves out the terminating NUL, so a total equal to capacity is one too many: a folder
  // of 6 characters, the backslash and a name of 5 make 12 and need a capacity of 13.
  if (total >= capacity) return false;
  std::memcpy(out, folder, folder_len);
  size_t pos = folder_len;
  if (add_slash) out[pos++] = '\\';
  std::memcpy(out + pos, name, name_len);
  out[total] = '\0';
  return true;
}

// snprintf into a buffer, refusing (empty text, false) a result that would not fit.
static bool CapFormatName(char *out, size_t capacity, int written) {
  // snprintf returns the length the whole text would have, without its NUL. By now out may hold a
  // truncated name, which is blanked so that it cannot be taken for another file's.
  if (written < 0 || static_cast<size_t>(written) >= capacity) {
    if (capacity > 0) out[0] = '\0';
    return false;
  }
  return true;
}

// The width in %01d is a minimum: camera 12 gives CAPJPGLIB12.cap.
bool CapCurrentName(int camera, char *out, size_t capacity) {
  return CapFormatName(out, capacity, std::snprintf(out, capacity, "CAPJPGLIB%01d.cap", camera));
}

bool CapSetAsideName(int camera, const CapLibHeader &h, char *out, size_t capacity) {
  return CapSetAsideNumberedName(camera, h, 1, out, capacity);
}

// The name is built from the library's creation time to the minute, so two libraries of one camera
// created in the same minute share the plain name and need number to tell them apart. 0 and 1 both
// give the plain name; 3 gives it with "-3" before ".cap".
bool CapSetAsideNumberedName(int camera, const CapLibHeader &h, unsigned number, char *out, size_t capacity) {
  if (number < 2) {
    return CapFormatName(out, capacity,
                         std::snprintf(out, capacity, "CAPSAV%01d_%04d%02d%02d_%02d%02d.cap", camera, h.created_year,
                                       h.created_month, h.created_day, h.created_hour, h.created_minute));
  }
  return CapFormatName(out, capacity,
                       std::snprintf(out, capacity, "CAPSAV%01d_%04d%02d%02d_%02d%02d-%u.cap", camera, h.created_year,
                                     h.created_month, h.created_day, h.created_hour, h.created_minute, number));
}

// Takes at most 19 characters, so the last byte stays NUL and the unused ones are zero. A null
// label gives 20 zero bytes.
void CapTimeStampFromLabel(const char *label, uint8_t out[kCapTimeStampSize]) {
  std::memset(out, 0, kCapTimeStampSize);
  if (label == nullptr) return;
  for (size_t i = 0; i < kCapTimeStampSize - 1 && label[i] != '\0'; ++i) out[i] = static_cast<uint8_t>(label[i]);
}

// out needs room for 21 characters: a stamp may fill all 20 bytes without a NUL, as one set
// through CapEditSetDateInf can.
void CapTimeStampText(const uint8_t ts[kCapTimeStampSize], char *out) {
  size_t n = 0;
  while (n < kCapTimeStampSize && ts[n] != 0) {
    out[n] = static_cast<char>(ts[n]);
    ++n;
  }
  out[n] = '\0';
}

bool CapRecordFits(const CapLibHeader &lib, uint32_t jpeg_size) {
  // Summed in 64 bits, since a large jpeg_size could wrap a 32-bit sum round to a small one that
  // seems to fit. A library of exactly kCapMaxFileSize still fits.
  return static_cast<uint64_t>(lib.end_offset) + kCapRecordHeaderSize + jpeg_size <= kCapMaxFileSize;
}

// Computes both headers of an append and writes nothing to a file; the record belongs at
// lib.end_offset. Appending 1000 bytes to an empty library gives record 1 at 28 with prev_offset
// 28 and next_offset 28 + 36 + 1000 = 1064; 500 more give record 2 at 1064 with prev_offset 28 and
// next_offset 1600. On false, *record and *after are untouched.
bool CapAppendPlan(const CapLibHeader &lib, uint32_t jpeg_size, const uint8_t time_stamp[kCapTimeStampSize],
                   CapRecordHeader *record, CapLibHeader *after) {
  if (!CapRecordFits(lib, jpeg_size)) return false;
  uint64_t next = static_cast<uint64_t>(lib.end_offset) + kCapRecordHeaderSize + jpeg_size;
  CapRecordHeader r;
  r.record_no = lib.record_count + 1;
  r.prev_offset = lib.last_offset;
  r.next_offset = static_cast<uint32_t>(next);
  r.jpeg_size = jpeg_size;
  std::memcpy(r.time_stamp, time_stamp, kCapTimeStampSize);
  // Both results are built in locals and stored last, so after may point at lib itself.
  CapLibHeader h = lib;
  h.record_count = lib.record_count + 1;
  h.last_offset = lib.end_offset;
  h.end_offset = static_cast<uint32_t>(next);
  *record = r;
  *after = h;
  return true;
}

// end_offset may lie below file_size, because bytes after it are leftovers that an append may
// overwrite; beyond file_size the header claims records the file does not hold. record_count and
// last_offset are not examined.
bool CapHeaderAppendable(const CapLibHeader &h, uint32_t file_size) {
  return h.signature == kCapSignature && h.first_offset == kCapFirstOffset && h.end_offset >= kCapFirstOffset &&
         h.end_offset <= file_size;
}

// ---- the checker ----

namespace {

struct CheckRun {
  CapReadAt read_at;
  void *read_ctx;
  CapReport report;
  void *report_ctx;
  CapCheckSummary summary;
};

// Trailing bytes are reported but not counted as a problem, since the stored records are
// unaffected. The count is kept even when report is null.
void Found(CheckRun *run, CapProblemKind kind, int invariant, uint32_t offset, uint32_t record, uint32_t found,
           uint32_t expected) {
  if (kind != kCapTrailingBytes) ++run->summary.problems;
  if (run->report != nullptr) run->report(run->report_ctx, CapProblem{kind, invariant, offset, record, found, expected});
}

bool ReadRecordAt(CapReadAt read_at, void *ctx, uint32_t offset, CapRecordHeader *r) {
  uint8_t bytes[kCapRecordHeaderSize];
  if (read_at(ctx, offset, bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize) return false;
  return CapRecordParse(bytes, kCapRecordHeaderSize, r);
}

// The tests are independent, so one header can yield several findings. The fourth argument is the
// field's offset in the file; an expected value of 0 goes with the creation fields, which have a
// range and no single right value.
void CheckHeaderFields(CheckRun *run, const CapLibHeader &h, uint32_t file_size) {
  if (h.signature != kCapSignature) Found(run, kCapBadSignature, 0, 0, 0, h.signature, kCapSignature);
  if (h.first_offset != kCapFirstOffset) Found(run, kCapBadFirstOffset, 5, 12, 0, h.first_offset, kCapFirstOffset);
  if (h.created_month < 1 || h.created_month > 12) Found(run, kCapBadCreation, 6, 22, 0, h.created_month, 0);
  if (h.created_day < 1 || h.created_day > 31) Found(run, kCapBadCreation, 6, 23, 0, h.created_day, 0);
  if (h.created_hour > 23) Found(run, kCapBadCreation, 6, 24, 0, h.created_hour, 0);
  if (h.created_minute > 59) Found(run, kCapBadCreation, 6, 25, 0, h.created_minute, 0);
  if (h.end_offset > file_size) Found(run, kCapEndBeyondFile, 5, 4, 0, h.end_offset, file_size);
  if (h.end_offset < kCapFirstOffset) Found(run, kCapEndBelowFirst, 5, 4, 0, h.end_offset, kCapFirstOffset);
}

// Walks the counted records from offset 28 by the readers' rule (one after the other by
// jpeg_size), inside both end_offset and the file. Returns the offset reached; *last gets the
// offset of the last whole record (28 when none).
uint32_t CheckRecords(CheckRun *run, const CapLibHeader &h, uint32_t file_size, uint32_t *last) {
  uint32_t limit = h.end_offset < file_size ? h.end_offset : file_size;
  uint32_t offset = kCapFirstOffset;
  uint32_t prev = kCapFirstOffset;
  *last = kCapFirstOffset;
  // A falsely huge record_count cannot keep this running: each pass moves at least 36 bytes on,
  // and the first record that does not fit ends the walk.
  for (uint32_t n = 1; n <= h.record_count; ++n) {
    CapRecordHeader r;
    uint64_t data_end = 0;
    bool whole = static_cast<uint64_t>(offset) + kCapRecordHeaderSize <= limit &&
                 ReadRecordAt(run->read_at, run->read_ctx, offset, &r);
    if (whole) {
      data_end = static_cast<uint64_t>(offset) + kCapRecordHeaderSize + r.jpeg_size;
      whole = data_end <= limit;
    }
    // The next record's place follows only from this one's jpeg_size, so after a cut record there
    // is nowhere to go on from, and a run reports at most one.
    if (!whole) {
      Found(run, kCapRecordCut, 1, offset, n, 0, 0);
      return offset;
    }
    // The links are compared, never followed: a wrong number or link is reported and the walk goes
    // on by jpeg_size. Record 1 has no predecessor and must hold 28 as its prev_offset.
    if (r.record_no != n) Found(run, kCapBadRecordNo, 2, offset, n, r.record_no, n);
    if (r.prev_offset != prev) Found(run, kCapBadPrevOffset, 4, offset + 4, n, r.prev_offset, prev);
    if (r.next_offset != data_end) {
      Found(run, kCapBadNextOffset, 3, offset + 8, n, r.next_offset, static_cast<uint32_t>(data_end));
    }
    uint8_t marker[2] = {0, 0};
    // Data shorter than the two marker bytes is not read, which would take in bytes of the next
    // record; got stays 0 and the marker counts as absent.
    uint32_t got = r.jpeg_size >= 2 ? run->read_at(run->read_ctx, offset + kCapRecordHeaderSize, marker, 2) : 0;
    if (got != 2 || marker[0] != 0xFF || marker[1] != 0xD8) {
      Found(run, kCapNoJpegMarker, 0, offset + kCapRecordHeaderSize, n, static_cast<uint32_t>(marker[0] << 8 | marker[1]),
            0xFFD8);
    }
    ++run->summary.records_walked;
    *last = offset;
    prev = offset;
    offset = static_cast<uint32_t>(data_end);
  }
  return offset;
}

// Returns true so that CapScanChain carries on to the next record; ctx is the uint32_t counter.
bool CountVisit(void *ctx, uint32_t, const CapRecordHeader &) {
  ++*static_cast<uint32_t *>(ctx);
  return true;
}

}  // namespace

// Checks the header fields, walks the records, then compares the header's end_offset and
// last_offset with what the walk found. A file without a full header gets a single finding and
// has_header false; otherwise every stage runs, whatever the earlier ones found.
CapCheckSummary CapCheck(CapReadAt read_at, void *read_ctx, uint32_t file_size, CapReport report, void *report_ctx) {
  CheckRun run{read_at, read_ctx, report, report_ctx, CapCheckSummary{0, 0, 0, false}};
  uint8_t bytes[kCapHeaderSize];
  CapLibHeader h;
  if (file_size < kCapHeaderSize || read_at(read_ctx, 0, bytes, kCapHeaderSize) != kCapHeaderSize ||
      !CapHeaderParse(bytes, kCapHeaderSize, &h)) {
    Found(&run, kCapShortFile, 0, 0, 0, file_size, kCapHeaderSize);
    return run.summary;
  }
  run.summary.has_header = true;
  CheckHeaderFields(&run, h, file_size);
  uint32_t last = kCapFirstOffset;
  uint32_t reached = CheckRecords(&run, h, file_size, &last);
  // If the walk broke off, reached and last describe only the part before the cut, and comparing
  // them with the header would add findings that merely follow from it.
  bool all_walked = run.summary.records_walked == h.record_count;
  // An end_offset outside 28 to file_size has already been reported by CheckHeaderFields. Within
  // it, records ending at 1600 under an end_offset of 2000 are reported as found 2000, expected
  // 1600.
  if (all_walked && reached != h.end_offset && h.end_offset <= file_size && h.end_offset >= kCapFirstOffset) {
    Found(&run, kCapBadEndOffset, 5, 4, 0, h.end_offset, reached);
  }
  if (all_walked && h.last_offset != last) Found(&run, kCapBadLastOffset, 5, 16, 0, h.last_offset, last);
  if (h.end_offset >= kCapFirstOffset && h.end_offset < file_size) {
    uint32_t whole = 0;
    CapScanChain(read_at, read_ctx, h.end_offset, file_size, CountVisit, &whole);
    run.summary.trailing_bytes = file_size - h.end_offset;
    // For this kind the expected field carries the number of whole records among the trailing
    // bytes, and CapProblemText prints it as such.
    Found(&run, kCapTrailingBytes, 0, h.end_offset, 0, file_size - h.end_offset, whole);
  }
  return run.summary;
}

// Record numbers start at 1, so record 0 marks a finding about the header or the file. There is no
// default case: a new kind needs its own, or out is left unwritten. A text too long for capacity
// is cut.
void CapProblemText(const CapProblem &p, char *out, size_t capacity) {
  char where[32] = "header";
  if (p.record != 0) std::snprintf(where, sizeof where, "record %u", p.record);
  switch (p.kind) {
    case kCapShortFile:
      std::snprintf(out, capacity, "the file holds %u bytes, fewer than the 28-byte header", p.found);
      break;
    case kCapBadSignature:
      std::snprintf(out, capacity, "header: signature is 0x%04X, not J P", p.found);
      break;
    case kCapBadFirstOffset:
      std::snprintf(out, capacity, "header: first_offset is %u, should be 28", p.found);
      break;
    case kCapBadCreation:
      std::snprintf(out, capacity, "header: creation field holds %u, out of its range", p.found);
      break;
    case kCapEndBeyondFile:
      std::snprintf(out, capacity, "header: end_offset %u lies beyond the file's %u bytes", p.found, p.expected);
      break;
    case kCapEndBelowFirst:
      std::snprintf(out, capacity, "header: end_offset %u lies below 28", p.found);
      break;
    case kCapRecordCut:
      std::snprintf(out, capacity, "%s: does not lie whole before the library's end", where);
      break;
    case kCapBadRecordNo:
      std::snprintf(out, capacity, "%s: record_no is %u, should be %u", where, p.found, p.expected);
      break;
    case kCapBadNextOffset:
      std::snprintf(out, capacity, "%s: next_offset is %u, should be %u", where, p.found, p.expected);
      break;
    case kCapBadPrevOffset:
      std::snprintf(out, capacity, "%s: prev_offset is %u, should be %u", where, p.found, p.expected);
      break;
    case kCapBadEndOffset:
      std::snprintf(out, capacity, "header: end_offset is %u, the records end at %u", p.found, p.expected);
      break;
    case kCapBadLastOffset:
      std::snprintf(out, capacity, "header: last_offset is %u, the last record lies at %u", p.found, p.expected);
      break;
    case kCapNoJpegMarker:
      std::snprintf(out, capacity, "%s: data does not begin with a JPEG start marker", where);
      break;
    case kCapTrailingBytes:
      std::snprintf(out, capacity,
                    "%u bytes after end_offset (an append or merge cut short), %u whole records among them; "
                    "recoverable, stored records intact",
                    p.found, p.expected);
      break;
  }
}

// Visits the records chained from `from` and returns the offset where it stopped: the first place
// without a whole, properly linked record, or the record whose visit returned false, which is then
// not stepped over.
uint32_t CapScanChain(CapReadAt read_at, void *read_ctx, uint32_t from, uint32_t file_size, CapChainVisit record,
                      void *visit_ctx) {
  uint32_t offset = from;
  for (;;) {
    CapRecordHeader r;
    if (static_cast<uint64_t>(offset) + kCapRecordHeaderSize > file_size) return offset;
    if (!ReadRecordAt(read_at, read_ctx, offset, &r)) return offset;
    uint64_t end = static_cast<uint64_t>(offset) + kCapRecordHeaderSize + r.jpeg_size;
    // No header vouches for these bytes, so next_offset must agree with jpeg_size before they pass
    // for a record: at 1064 with 500 JPEG bytes it must be 1600. CheckRecords only reports such a
    // mismatch; here it ends the scan.
    if (end > file_size || r.next_offset != end) return offset;
    if (!record(visit_ctx, offset, r)) return offset;
    offset = static_cast<uint32_t>(end);
  }
}
