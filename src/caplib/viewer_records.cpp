// Finding record n for the viewer, from first_offset or from a record an earlier show saw.
#include "caplib/viewer_records.h"

#include <cstring>

#include "caplib/libfile.h"
#include "frame/page_memory.h"

namespace {

constexpr uint32_t kLibraries = 4;    // libraries remembered; the least recently shown goes first
constexpr uint32_t kMarks = 8192;     // record offsets kept per library
constexpr uint32_t kLeastStride = 8;  // records between two kept offsets, at least

struct LibraryMarks {
  char path[kViewerPathSize];       // the joined path; empty: the entry is free
  uint8_t header[kCapHeaderSize];   // the library's header as last read
  uint32_t file_size;               // and its length then
  uint32_t stride;                  // a power of two
  uint32_t reach;                   // records 1 .. reach agree with the links, in a row
  uint32_t marks;                   // offsets held: offsets[i] is where record i * stride + 1 lies
  uint32_t last_no;                 // the record found last (0: none), where it lies, and where
  uint32_t last_offset;             // the record before it lies
  uint32_t before_last_offset;
  uint64_t used;                    // when the entry last served
  uint32_t offsets[kMarks];
};

// A place on the links: record `no` (0: none yet) with its header at `at`, the record before
// it at `prev_at`.
struct Place {
  uint32_t no;
  uint32_t at;
  uint32_t prev_at;
};

bool ReadRecordHeader(HANDLE file, uint32_t offset, CapRecordHeader *r) {
  uint8_t raw[kCapRecordHeaderSize];
  if (CapFileReadAt(file, offset, raw, kCapRecordHeaderSize) != kCapRecordHeaderSize) return false;
  return CapRecordParse(raw, kCapRecordHeaderSize, r);
}

// Whether a header read at `at` is record `no` as the links have it: its number, its next_offset
// just past its data, its prev_offset at the record before it (the first record's is 28).
bool Agrees(const CapRecordHeader &r, uint32_t at, uint32_t no, uint32_t prev_at) {
  return r.record_no == no && r.next_offset == uint64_t{at} + kCapRecordHeaderSize + r.jpeg_size &&
         r.prev_offset == prev_at;
}

void Forget(LibraryMarks *m) {
  m->reach = m->marks = m->last_no = 0;
  const uint32_t count = CapLoadU32(m->header + 8);
  m->stride = kLeastStride;
  while (uint64_t{m->stride} * kMarks < count) m->stride *= 2;
}

// Keeps every other offset and doubles the stride, for a library that grew past the table.
void Thin(LibraryMarks *m) {
  for (uint32_t i = 0; 2 * i < m->marks; ++i) m->offsets[i] = m->offsets[2 * i];
  m->marks = (m->marks + 1) / 2;
  m->stride *= 2;
}

// Notes a record found to agree with the links, the records before it agreeing as well.
void Note(LibraryMarks *m, const Place &p) {
  m->last_no = p.no;
  m->last_offset = p.at;
  m->before_last_offset = p.prev_at;
  if (p.no != m->reach + 1) return;
  m->reach = p.no;
  if ((p.no - 1) % m->stride != 0) return;
  if (m->marks == kMarks) Thin(m);
  if ((p.no - 1) % m->stride == 0) m->offsets[m->marks++] = p.at;
}

// Whether a library with header `now` can be the one with header `before` with records added
// after its last (first offset, creation fields, signature and version unchanged; more records
// and bytes, or as many).
bool OnlyGrew(const uint8_t before[kCapHeaderSize], uint32_t before_size, const uint8_t now[kCapHeaderSize],
              uint32_t now_size) {
  return std::memcmp(before, now, 4) == 0 && std::memcmp(before + 12, now + 12, 4) == 0 &&
         std::memcmp(before + 20, now + 20, 8) == 0 && CapLoadU32(now + 4) >= CapLoadU32(before + 4) &&
         CapLoadU32(now + 8) >= CapLoadU32(before + 8) && CapLoadU32(now + 16) >= CapLoadU32(before + 16) &&
         now_size >= before_size;
}

// The entry of the library at path as it is now: the one kept for it (forgotten when the library
// changed otherwise than by growing), else the free or least recently used one, made fresh.
LibraryMarks *EntryFor(ViewerRecordCache *cache, const char *path, const CapLibHeader &h, uint32_t file_size);

}  // namespace

struct ViewerRecordCache {
  LibraryMarks libraries[kLibraries];
  uint64_t clock;  // counts the finds, for `used`
};

namespace {

LibraryMarks *EntryFor(ViewerRecordCache *cache, const char *path, const CapLibHeader &h, uint32_t file_size) {
  uint8_t header[kCapHeaderSize];
  CapHeaderFormat(h, header);
  // An empty path would match a free entry, whose stride is not set.
  if (path[0] == '\0' || std::strlen(path) >= kViewerPathSize) return nullptr;
  LibraryMarks *entry = nullptr;
  for (LibraryMarks &m : cache->libraries)
    if (std::strcmp(m.path, path) == 0) entry = &m;
  if (entry != nullptr) {
    bool same = std::memcmp(entry->header, header, kCapHeaderSize) == 0 && entry->file_size == file_size;
    bool grew = !same && OnlyGrew(entry->header, entry->file_size, header, file_size);
    std::memcpy(entry->header, header, kCapHeaderSize);
    entry->file_size = file_size;
    if (!same && !grew) Forget(entry);
  } else {
    entry = &cache->libraries[0];
    for (LibraryMarks &m : cache->libraries)
      if (m.used < entry->used) entry = &m;
    std::strcpy(entry->path, path);
    std::memcpy(entry->header, header, kCapHeaderSize);
    entry->file_size = file_size;
    Forget(entry);
  }
  entry->used = ++cache->clock;
  return entry;
}

// The kept place nearest before or at record n, or {0} when none is kept.
Place NearestKept(const LibraryMarks &m, uint32_t n) {
  Place best{0, 0, 0};
  if (m.marks > 0) {
    uint32_t i = (n - 1) / m.stride;
    if (i >= m.marks) i = m.marks - 1;
    best = Place{i * m.stride + 1, m.offsets[i], 0};
  }
  if (m.last_no >= 2 && m.last_no - 1 <= n && m.last_no - 1 > best.no) best = Place{m.last_no - 1, m.before_last_offset, 0};
  if (m.last_no != 0 && m.last_no <= n && m.last_no > best.no) best = Place{m.last_no, m.last_offset, m.before_last_offset};
  return best;
}

// Reads the header at a kept place and checks it is still what was kept: its number and next
// link, and its prev link at a header that is the record before it (number, and next link back
// at this one). A header that happens to lie in JPEG data where a record was would have to come
// with a second one before it.
bool StillThere(HANDLE file, Place *p, CapRecordHeader *r) {
  if (!ReadRecordHeader(file, p->at, r)) return false;
  if (p->no == 1) {
    p->prev_at = kCapFirstOffset;
    return Agrees(*r, p->at, 1, kCapFirstOffset);
  }
  if (p->prev_at == 0) p->prev_at = r->prev_offset;
  CapRecordHeader before;
  return Agrees(*r, p->at, p->no, p->prev_at) && p->prev_at < p->at && ReadRecordHeader(file, p->prev_at, &before) &&
         before.record_no == p->no - 1 && before.next_offset == p->at &&
         before.next_offset == uint64_t{p->prev_at} + kCapRecordHeaderSize + before.jpeg_size;
}

}  // namespace

ViewerRecordCache *ViewerCacheMake() {
  // Page memory is zero-filled: every entry starts free.
  return reinterpret_cast<ViewerRecordCache *>(PageAlloc(sizeof(ViewerRecordCache)));
}

void ViewerCacheFree(ViewerRecordCache *&cache) {
  uint8_t *pages = reinterpret_cast<uint8_t *>(cache);
  PageFree(pages);
  cache = nullptr;
}

bool ViewerFindRecord(ViewerRecordCache *cache, const char *path, HANDLE file, const CapLibHeader &h,
                      uint32_t file_size, uint32_t n, CapRecordHeader *record, uint32_t *offset) {
  // The walk takes at most record_count steps, and never more than the file has room for
  // records, so a damaged library whose links run in a circle ends it soon.
  const uint32_t room = file_size / kCapRecordHeaderSize;
  const uint32_t steps = h.record_count < room ? h.record_count : room;
  LibraryMarks *m = cache != nullptr ? EntryFor(cache, path, h, file_size) : nullptr;

  // Where the walk starts: before the first record, or at a kept one that is still there.
  Place at{0, h.first_offset, kCapFirstOffset};
  CapRecordHeader r{};
  bool agreeing = m != nullptr;  // every record passed so far agrees with the links
  if (m != nullptr) {
    Place kept = NearestKept(*m, n);
    if (kept.no != 0 && kept.no <= steps) {
      if (StillThere(file, &kept, &r)) {
        at = kept;
      } else {
        Forget(m);
      }
    }
  }

  // From there the walk goes as from first_offset: along next_offset until the record read
  // carries number n - 1, then the record the link leads to must carry n.
  uint32_t read = at.no;  // record headers the walk has read
  bool reached = n == 1 || (read > 0 && r.record_no == n - 1);
  if (at.no == n) {
    *record = r;
    *offset = at.at;
    Note(m, at);
    return true;
  }
  uint32_t next = at.no == 0 ? h.first_offset : r.next_offset;
  while (!reached && read < steps) {
    if (!ReadRecordHeader(file, next, &r)) return false;
    ++read;
    Place here{read, next, at.no == 0 ? kCapFirstOffset : at.at};
    agreeing = agreeing && Agrees(r, here.at, here.no, here.prev_at);
    if (agreeing) Note(m, here);
    at = here;
    next = r.next_offset;
    reached = r.record_no == n - 1;
  }
  if (!reached) return false;
  if (!ReadRecordHeader(file, next, record) || record->record_no != n) return false;
  Place found{n, next, at.no == 0 ? kCapFirstOffset : at.at};
  if (agreeing && read == n - 1 && Agrees(*record, found.at, found.no, found.prev_at)) Note(m, found);
  *offset = next;
  return true;
}
