// Finding the records of a damaged library (see recover.h for the rules).
#include "caplib/recover.h"

#include <algorithm>

namespace {

constexpr uint32_t kWindowSize = 1u << 20;
constexpr uint8_t kJpegStart[2] = {0xFF, 0xD8};
constexpr uint8_t kJpegEnd[2] = {0xFF, 0xD9};

// The file read a megabyte at a time: the scan looks at every offset, and a read per offset
// would cost a system call each.
class Window {
 public:
  Window(CapReadAt read_at, void *ctx, uint32_t size)
      : read_at_(read_at), ctx_(ctx), size_(size), bytes_(kWindowSize) {}
  // The n bytes at offset, or null when they do not lie inside the file or cannot be read.
  const uint8_t *At(uint32_t offset, uint32_t n) {
    if (uint64_t{offset} + n > size_ || n > kWindowSize) return nullptr;
    if (offset < base_ || uint64_t{offset} + n > uint64_t{base_} + length_) {
      base_ = offset;
      length_ = read_at_(ctx_, offset, bytes_.data(), std::min(kWindowSize, size_ - offset));
      if (length_ < n) {
        length_ = 0;
        failed_ = true;
        return nullptr;
      }
    }
    return bytes_.data() + (offset - base_);
  }
  // The n bytes at offset into out, the window left where it is: a look far ahead of the scan
  // that moved the window would make the next offset read it back, a megabyte each way for
  // every offset tried. False when they do not lie inside the file or cannot be read.
  bool Peek(uint32_t offset, uint32_t n, uint8_t *out) {
    if (uint64_t{offset} + n > size_) return false;
    if (offset >= base_ && uint64_t{offset} + n <= uint64_t{base_} + length_) {
      std::copy_n(bytes_.data() + (offset - base_), n, out);
      return true;
    }
    if (read_at_(ctx_, offset, out, n) == n) return true;
    failed_ = true;
    return false;
  }
  // Whether bytes that lie inside the file could not be read: a scan that went on would take
  // them for damage.
  bool Failed() const { return failed_; }

 private:
  CapReadAt read_at_;
  void *ctx_;
  uint32_t size_;
  std::vector<uint8_t> bytes_;
  uint32_t base_ = 0;
  uint32_t length_ = 0;
  bool failed_ = false;
};

// Where a record was written: its next_offset less its own size. Bytes cut out of the file or
// put into it before the record move it away from there by the same distance for every record
// after them, so records are matched by that distance (the shift), not by their offsets.
bool WrittenAt(const CapRecordHeader &r, uint32_t *written) {
  const uint64_t own = uint64_t{kCapRecordHeaderSize} + r.jpeg_size;
  if (r.next_offset < own + kCapFirstOffset) return false;
  *written = static_cast<uint32_t>(r.next_offset - own);
  return true;
}

// Whether the record header h, lying at offset, continues the walk: written where the shift
// puts it, and ending inside the file.
bool Continues(const uint8_t *h, uint32_t offset, int64_t shift, uint32_t file_size, CapRecordHeader *r) {
  uint32_t written = 0;
  if (h == nullptr || !CapRecordParse(h, kCapRecordHeaderSize, r) || !WrittenAt(*r, &written)) return false;
  return int64_t{offset} - written == shift && uint64_t{offset} + kCapRecordHeaderSize + r->jpeg_size <= file_size;
}

bool ContinuesAt(Window *w, uint32_t offset, int64_t shift, uint32_t file_size, CapRecordHeader *r) {
  return Continues(w->At(offset, kCapRecordHeaderSize), offset, shift, file_size, r);
}

// A record header at offset that the scan may resynchronise on: its fields agree with one
// another, it was written after the last record kept (`after`, 0 for none), its number is at
// least 1, its prev_offset lies before it, and its JPEG bytes begin with FF D8. *shift gets
// its distance from where it was written.
bool ResyncAt(Window *w, uint32_t offset, uint32_t after, uint32_t file_size, CapRecordHeader *r, int64_t *shift) {
  const uint8_t *h = w->At(offset, kCapRecordHeaderSize + 2);
  uint32_t written = 0;
  if (h == nullptr || h[kCapRecordHeaderSize] != kJpegStart[0] || h[kCapRecordHeaderSize + 1] != kJpegStart[1]) {
    return false;
  }
  if (!CapRecordParse(h, kCapRecordHeaderSize, r) || !WrittenAt(*r, &written)) return false;
  if (written <= after || r->record_no == 0 || r->prev_offset < kCapFirstOffset || r->prev_offset > written) return false;
  if (r->jpeg_size < 2 || uint64_t{offset} + kCapRecordHeaderSize + r->jpeg_size > file_size) return false;
  *shift = int64_t{offset} - written;
  return true;
}

// Whether a record whose header checked out ends where it says: another record of the same
// shift or the file's end follows, or its JPEG bytes end with FF D9.
bool EndsWhole(Window *w, uint32_t offset, const CapRecordHeader &r, int64_t shift, uint32_t file_size) {
  const uint32_t end = offset + kCapRecordHeaderSize + r.jpeg_size;
  if (end == file_size) return true;
  uint8_t bytes[kCapRecordHeaderSize];
  CapRecordHeader next;
  if (w->Peek(end, kCapRecordHeaderSize, bytes) && Continues(bytes, end, shift, file_size, &next)) return true;
  if (r.jpeg_size < 2) return false;
  return w->Peek(end - 2, 2, bytes) && bytes[0] == kJpegEnd[0] && bytes[1] == kJpegEnd[1];
}

// The records lost in the stretch before `next` (null at the file's end), after `prev` (null
// at the start).
uint32_t LostBetween(const CapFoundRecord *prev, const CapFoundRecord *next, uint32_t from, uint32_t to,
                     const CapLibHeader &h) {
  const uint32_t before = prev != nullptr ? prev->header.record_no : 0;
  // At the end the header's count tells what should have followed.
  if (next == nullptr) return h.record_count > before ? h.record_count - before : 0;
  const uint32_t after = next->header.record_no;
  if (after > before) return after - before - 1;
  // The numbers around it are out of order (one of them damaged): a stretch that could hold a
  // record may have held one.
  return to - from >= kCapRecordHeaderSize ? 1 : 0;
}

}  // namespace

void CapRecover(CapReadAt read_at, void *read_ctx, uint32_t file_size, CapRecovery *out) {
  *out = CapRecovery{};
  if (file_size < kCapHeaderSize) return;
  uint8_t bytes[kCapHeaderSize];
  out->read_failed = read_at(read_ctx, 0, bytes, kCapHeaderSize) != kCapHeaderSize;
  out->has_header = !out->read_failed && CapHeaderParse(bytes, kCapHeaderSize, &out->header);
  if (!out->has_header) return;
  Window w(read_at, read_ctx, file_size);
  uint32_t offset = kCapFirstOffset;
  int64_t shift = 0;          // of the walk: where the records lie against where they were written
  bool walking = true;        // offset is where the last kept record ends (or 28)
  uint32_t last_written = 0;  // where the last kept record was written
  while (uint64_t{offset} + kCapRecordHeaderSize <= file_size) {
    CapRecordHeader r;
    int64_t found_shift = shift;
    const bool here = walking ? ContinuesAt(&w, offset, shift, file_size, &r)
                              : ResyncAt(&w, offset, last_written, file_size, &r, &found_shift);
    if (here && EndsWhole(&w, offset, r, found_shift, file_size)) {
      out->records.push_back(CapFoundRecord{offset, r});
      last_written = static_cast<uint32_t>(int64_t{offset} - found_shift);
      shift = found_shift;
      offset += kCapRecordHeaderSize + r.jpeg_size;
      walking = true;
    } else {
      offset += 1;
      walking = false;
    }
    if (w.Failed()) {
      out->read_failed = true;
      break;
    }
  }
  // The stretches: before, between and after the kept records.
  const CapLibHeader &h = out->header;
  const bool end_known = h.end_offset >= kCapFirstOffset && h.end_offset <= file_size;
  uint32_t from = kCapFirstOffset;
  const CapFoundRecord *prev = nullptr;
  for (size_t i = 0; i <= out->records.size(); ++i) {
    const CapFoundRecord *next = i < out->records.size() ? &out->records[i] : nullptr;
    const uint32_t to = next != nullptr ? next->offset : file_size;
    if (to > from) {
      CapLostStretch s{from, to, 0, end_known && from >= h.end_offset};
      if (!s.uncounted) s.records = LostBetween(prev, next, from, to, h);
      out->stretches.push_back(s);
      out->lost_records += s.records;
    }
    if (next != nullptr) from = next->offset + kCapRecordHeaderSize + next->header.jpeg_size;
    prev = next;
  }
  const uint32_t found = static_cast<uint32_t>(out->records.size());
  if (h.record_count > found + out->lost_records) out->lost_records = h.record_count - found;
  out->nothing_lost = out->lost_records == 0;
}

CapLibHeader CapRecoveredLayout(const CapRecovery &found, std::vector<CapRecordHeader> *headers) {
  const CapLibHeader &old = found.header;
  CapLibHeader h = CapHeaderEmpty(old.created_year, old.created_month, old.created_day, old.created_hour,
                                  old.created_minute);
  headers->clear();
  for (const CapFoundRecord &f : found.records) {
    CapRecordHeader r;
    CapLibHeader after;
    if (!CapAppendPlan(h, f.header.jpeg_size, f.header.time_stamp, &r, &after)) break;
    headers->push_back(r);
    h = after;
  }
  return h;
}
