// The capture library file format: the one place that knows the byte layout of a library's
// 28-byte header and its 36-byte record headers, the file names that belong to the format, the
// folder joining rule, the append rule and the invariants a well-formed library keeps.
//
// Everything here works on bytes in memory and on caller-given read callbacks; nothing here opens
// a file. Fields are read and written one by one, little-endian, through a bounded cursor, so a
// header taken from a file of any content can never be read past its end.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint32_t kCapHeaderSize = 28;        // CapLibHeader on disk
constexpr uint32_t kCapRecordHeaderSize = 36;  // CapRecordHeader on disk
constexpr uint32_t kCapTimeStampSize = 20;     // CapRecordHeader.time_stamp
constexpr uint32_t kCapFirstOffset = 28;       // where the first record header lies
constexpr uint16_t kCapSignature = 0x504A;     // the bytes 'J' 'P' read as a little-endian word
constexpr uint16_t kCapVersion = 1;
constexpr uint32_t kCapMaxFileSize = 0x7FFFFFFFu;  // files are positioned with signed 32-bit distances
constexpr uint32_t kCapFrameBufferSize = 1000000;  // the writers' and the merge's frame buffer

struct CapLibHeader {
  uint16_t signature;      // 'J' 'P'
  uint16_t version;        // 1; never tested by a reader
  uint32_t end_offset;     // where the next record goes; the file length
  uint32_t record_count;   // number of records
  uint32_t first_offset;   // 28
  uint32_t last_offset;    // offset of the last record header; 28 when empty
  uint16_t created_year;   // local time of creation, seconds not kept
  uint8_t created_month;   // 1-12
  uint8_t created_day;     // 1-31
  uint8_t created_hour;    // 0-23
  uint8_t created_minute;  // 0-59
  uint16_t reserved;       // 0 when written by us; kept as read otherwise
};

struct CapRecordHeader {
  uint32_t record_no;                     // 1-based position in the library
  uint32_t prev_offset;                   // previous record's header; 28 for the first
  uint32_t next_offset;                   // own offset + 36 + jpeg_size
  uint32_t jpeg_size;                     // JPEG bytes after this header
  uint8_t time_stamp[kCapTimeStampSize];  // text, not always terminated
};

// Where each field lies inside a record header's 36 bytes, and the little-endian 32-bit load and
// store for reaching one field of a header image kept in place (the editor's record index touches
// one field of tens of thousands of images per edit).
constexpr uint32_t kCapRecordNoAt = 0;
constexpr uint32_t kCapPrevOffsetAt = 4;
constexpr uint32_t kCapNextOffsetAt = 8;
constexpr uint32_t kCapJpegSizeAt = 12;
constexpr uint32_t kCapTimeStampAt = 16;
inline uint32_t CapLoadU32(const uint8_t *p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // one load where the host's order is the file's
    return v;
  }
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void CapStoreU32(uint8_t *p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
    return;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A reader over bytes that cannot run past the end: once a read would, ok turns false, the read
// gives 0 and every later read gives 0 as well.
struct CapCursor {
  const uint8_t *data;
  size_t size;
  size_t pos;
  bool ok;
};
CapCursor CapCursorOver(const uint8_t *data, size_t size);
uint8_t CapGetU8(CapCursor *c);
uint16_t CapGetU16(CapCursor *c);
uint32_t CapGetU32(CapCursor *c);
void CapGetBytes(CapCursor *c, uint8_t *out, size_t n);

// The writing twin: a write past the end sets ok false and stores nothing from then on.
struct CapWriter {
  uint8_t *data;
  size_t size;
  size_t pos;
  bool ok;
};
CapWriter CapWriterOver(uint8_t *data, size_t size);
void CapPutU8(CapWriter *w, uint8_t v);
void CapPutU16(CapWriter *w, uint16_t v);
void CapPutU32(CapWriter *w, uint32_t v);
void CapPutBytes(CapWriter *w, const uint8_t *bytes, size_t n);

// Header and record header from and to their on-disk bytes. The parsers return false and leave
// *out untouched when fewer bytes than the layout needs are given.
bool CapHeaderParse(const uint8_t *bytes, size_t n, CapLibHeader *out);
void CapHeaderFormat(const CapLibHeader &h, uint8_t out[kCapHeaderSize]);
bool CapRecordParse(const uint8_t *bytes, size_t n, CapRecordHeader *out);
void CapRecordFormat(const CapRecordHeader &r, uint8_t out[kCapRecordHeaderSize]);

// The header of an empty library created at the given local time.
CapLibHeader CapHeaderEmpty(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute);

// True when the header's creation date and hour are the given ones: the hourly rotation test.
bool CapHeaderSameHour(const CapLibHeader &h, uint16_t year, uint16_t month, uint16_t day, uint16_t hour);

// Folder joining: folder + one backslash (added when the folder is empty or does not end in one)
// + name, into out of `capacity` bytes with its NUL. Returns false, with out holding an empty
// text, when the joined path would not fit: a path is refused, never cut.
bool CapJoinPath(const char *folder, const char *name, char *out, size_t capacity);

// "CAPJPGLIB" + camera ("%01d") + ".cap": the current library of a camera.
bool CapCurrentName(int camera, char *out, size_t capacity);
// "CAPSAV" + camera + "_%04d%02d%02d_%02d%02d" of the header's creation fields + ".cap".
bool CapSetAsideName(int camera, const CapLibHeader &h, char *out, size_t capacity);
// The numbered form, for when that name is taken: number 2 and up gives "-" + number before
// ".cap" ("CAPSAV0_20240703_1015-2.cap"); 0 and 1 give the plain name.
bool CapSetAsideNumberedName(int camera, const CapLibHeader &h, unsigned number, char *out, size_t capacity);

// The 20-byte time-stamp field of a label: at most 19 characters, padded with NUL bytes, so the
// stored text is always terminated. A null label counts as empty.
void CapTimeStampFromLabel(const char *label, uint8_t out[kCapTimeStampSize]);
// The text of a time-stamp field as readers show it: at most 20 bytes, ended at the first NUL.
// out holds at least kCapTimeStampSize + 1 bytes.
void CapTimeStampText(const uint8_t ts[kCapTimeStampSize], char *out);

// The append rule. Given the library's header, builds the header of a record of jpeg_size bytes
// and the library's header after it. Returns false, changing nothing, when the record would
// take the file past kCapMaxFileSize.
bool CapAppendPlan(const CapLibHeader &lib, uint32_t jpeg_size, const uint8_t time_stamp[kCapTimeStampSize],
                   CapRecordHeader *record, CapLibHeader *after);

// Whether a record of jpeg_size bytes appended at the header's end_offset keeps the file within
// kCapMaxFileSize.
bool CapRecordFits(const CapLibHeader &lib, uint32_t jpeg_size);

// Whether a writer may append to a library with this header and file length: signature J P,
// first_offset 28, and end_offset between 28 and the file length. Anything else is not a library
// (or one whose end is unknown), and writing at its end_offset could overwrite stored bytes.
bool CapHeaderAppendable(const CapLibHeader &h, uint32_t file_size);

// Reads up to n bytes at offset into buf and returns how many arrived.
typedef uint32_t (*CapReadAt)(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n);

// One finding of the checker, at a byte offset of the file.
enum CapProblemKind {
  kCapShortFile,         // fewer than 28 bytes: no header at all
  kCapBadSignature,      // not J P
  kCapBadFirstOffset,    // invariant 5: first_offset is not 28
  kCapBadCreation,       // invariant 6: a creation field out of its range
  kCapEndBeyondFile,     // invariant 5: end_offset lies beyond the file's length
  kCapEndBelowFirst,     // invariant 5: end_offset below 28
  kCapRecordCut,         // invariant 1: a counted record does not lie whole inside end_offset
  kCapBadRecordNo,       // invariant 2
  kCapBadNextOffset,     // invariant 3
  kCapBadPrevOffset,     // invariant 4
  kCapBadEndOffset,      // invariant 5: end_offset is not 28 + the records' sizes
  kCapBadLastOffset,     // invariant 5
  kCapNoJpegMarker,      // a record's data does not begin with FF D8
  kCapTrailingBytes,     // bytes after end_offset: an append or merge cut short; recoverable
};

struct CapProblem {
  CapProblemKind kind;
  int invariant;     // 1-6, or 0 when the finding is not one of the six invariants
  uint32_t offset;   // where in the file
  uint32_t record;   // 1-based record position, 0 for the header
  uint32_t found;    // the value stored
  uint32_t expected; // the value the invariant asks for (for trailing bytes: whole records there)
};

// What the checker saw.
struct CapCheckSummary {
  uint32_t problems;         // findings other than trailing bytes
  uint32_t records_walked;   // counted records that lie whole
  uint32_t trailing_bytes;   // bytes after end_offset
  bool has_header;           // the file holds 28 bytes or more
};

typedef void (*CapReport)(void *ctx, const CapProblem &p);

// Checks a library of file_size bytes, read through read_at, against the six invariants, the
// signature and the JPEG start marker of every record, and reports each finding with its offset
// (in file order). Trailing bytes after end_offset are reported with kind kCapTrailingBytes and
// not counted as problems. Never reads more than 36 bytes at a time.
CapCheckSummary CapCheck(CapReadAt read_at, void *read_ctx, uint32_t file_size, CapReport report, void *report_ctx);

// One sentence for a finding, for people: "record 3: next_offset is 120, should be 164".
void CapProblemText(const CapProblem &p, char *out, size_t capacity);

// The chain of whole records from offset 28, as a repair finds them: a record lies whole when its
// 36-byte header and all its jpeg_size bytes lie inside the file and its next_offset agrees with
// its size. Calls `record` for each, in order, and returns the offset where the chain ends.
typedef bool (*CapChainVisit)(void *ctx, uint32_t offset, const CapRecordHeader &r);
uint32_t CapScanChain(CapReadAt read_at, void *read_ctx, uint32_t from, uint32_t file_size, CapChainVisit record,
                      void *visit_ctx);
