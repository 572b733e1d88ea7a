#include "lib_read.h"

#include "caplib/recover.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace serve {

bool plain_open(const std::string &path, PlainFile *out) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // Unbuffered: each read is one read of the bytes asked for, nothing of the file kept behind.
  std::setvbuf(f, nullptr, _IONBF, 0);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return false;
  }
  long end = std::ftell(f);
  if (end < 0) {
    std::fclose(f);
    return false;
  }
  out->f = f;
  out->size = static_cast<uint64_t>(end);
  return true;
}

void plain_close(PlainFile *f) {
  if (f->f != nullptr) std::fclose(f->f);
  f->f = nullptr;
}

uint32_t plain_read_at(PlainFile *f, uint64_t offset, void *buf, uint32_t n) {
  if (f->f == nullptr || offset >= f->size) return 0;
  if (std::fseek(f->f, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return static_cast<uint32_t>(std::fread(buf, 1, n, f->f));
}

uint32_t plain_cap_read_at(void *file, uint32_t offset, uint8_t *buf, uint32_t n) {
  return plain_read_at(static_cast<PlainFile *>(file), offset, buf, n);
}

namespace {

constexpr int kTries = 5;

void pause_a_moment() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

bool header_agrees(const CapLibHeader &h, uint64_t file_size) {
  return h.signature == kCapSignature && h.first_offset == kCapFirstOffset && h.end_offset >= kCapFirstOffset &&
         h.end_offset <= file_size && h.last_offset >= kCapFirstOffset &&
         (h.record_count == 0 ? h.last_offset == kCapFirstOffset : h.last_offset < h.end_offset);
}

bool read_header_once(PlainFile *f, CapLibHeader *h) {
  uint8_t bytes[kCapHeaderSize];
  return plain_read_at(f, 0, bytes, kCapHeaderSize) == kCapHeaderSize && CapHeaderParse(bytes, kCapHeaderSize, h);
}

// The file's length now: a live library grows between the open and the reads.
void update_size(PlainFile *f) {
  if (std::fseek(f->f, 0, SEEK_END) == 0) {
    long end = std::ftell(f->f);
    if (end >= 0) f->size = static_cast<uint64_t>(end);
  }
}

}  // namespace

bool read_consistent_header(PlainFile *f, CapLibHeader *h, bool *has_header) {
  *has_header = false;
  for (int t = 0; t < kTries; ++t) {
    if (t > 0) {
      pause_a_moment();
      update_size(f);
    }
    if (!read_header_once(f, h)) continue;
    *has_header = true;
    if (header_agrees(*h, f->size)) return true;
    // A header that is plainly not a library's will not mend itself: no need to wait for it.
    if (h->signature != kCapSignature || h->first_offset != kCapFirstOffset) return false;
  }
  return false;
}

std::string generation_of(const CapLibHeader &h) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u", h.created_year % 10000u, h.created_month % 100u,
                h.created_day % 100u, h.created_hour % 100u, h.created_minute % 100u);
  return text;
}

int32_t stamp_seconds(const char *text) {
  size_t len = std::strlen(text);
  const char *t = len >= 19 ? text + 11 : len == 8 ? text : nullptr;
  if (t == nullptr || t[2] != ':' || t[5] != ':') return -1;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    char a = t[i * 3], b = t[i * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    v[i] = (a - '0') * 10 + (b - '0');
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return -1;
  return v[0] * 3600 + v[1] * 60 + v[2];
}

namespace {

RecordEntry entry_of(uint32_t offset, const CapRecordHeader &r) {
  RecordEntry e{};
  e.offset = offset;
  e.jpeg_size = r.jpeg_size;
  e.record_no = r.record_no;
  CapTimeStampText(r.time_stamp, e.stamp);
  e.seconds = stamp_seconds(e.stamp);
  return e;
}

// Starts the index afresh for a library of this header (another generation, or the first look).
void restart(LibraryIndex *index, const CapLibHeader &h) {
  index->generation = generation_of(h);
  index->records.clear();
  index->walked_to = kCapFirstOffset;
  index->stopped = false;
  index->recovered = false;
  index->recovered_size = 0;
}

// The records of a damaged library as the recovery scan finds them: whole, in file order, past
// the place where the walk from 28 ended. Done again only when the file's length changes.
void recover_records(LibraryIndex *index, PlainFile *f) {
  if (index->recovered && index->recovered_size == f->size) return;
  CapRecovery found;
  const uint32_t size = f->size > kCapMaxFileSize ? kCapMaxFileSize : static_cast<uint32_t>(f->size);
  CapRecover(plain_cap_read_at, f, size, &found);
  if (found.records.size() <= index->records.size() && !index->recovered) return;
  index->records.clear();
  for (const CapFoundRecord &r : found.records) index->records.push_back(entry_of(r.offset, r.header));
  index->recovered = true;
  index->recovered_size = f->size;
  index->stopped = true;
}

}  // namespace

bool refresh_index(LibraryIndex *index) {
  PlainFile f;
  if (!plain_open(index->path, &f)) return false;
  CapLibHeader h;
  bool has_header = false;
  bool agrees = read_consistent_header(&f, &h, &has_header);
  if (!has_header) {
    plain_close(&f);
    restart(index, CapLibHeader{});
    index->header = CapLibHeader{};
    index->stopped = true;
    return false;
  }
  if (generation_of(h) != index->generation || (!index->recovered && h.record_count < index->records.size()))
    restart(index, h);
  index->header = h;
  // A damaged library's header may not agree with its file: its records are still browsed as far
  // as they lie whole in the file.
  const uint64_t limit = agrees ? h.end_offset : f.size;
  uint8_t bytes[kCapRecordHeaderSize];
  while (!index->stopped && !index->recovered && index->records.size() < h.record_count) {
    uint64_t at = index->walked_to;
    CapRecordHeader r;
    if (at + kCapRecordHeaderSize > limit || plain_read_at(&f, at, bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize ||
        !CapRecordParse(bytes, sizeof bytes, &r)) {
      break;
    }
    if (at + kCapRecordHeaderSize + r.jpeg_size > limit || at + kCapRecordHeaderSize + r.jpeg_size > kCapMaxFileSize) {
      // A record that does not lie whole inside a header that agrees with the file: the library is
      // damaged there and nothing after it is reached. Under a header read while it disagreed (a
      // damaged one, or one caught mid-rewrite) the walk is simply tried again next time.
      if (agrees) index->stopped = true;
      break;
    }
    index->records.push_back(entry_of(static_cast<uint32_t>(at), r));
    index->walked_to = at + kCapRecordHeaderSize + r.jpeg_size;
  }
  // Short of the count under a header that does not agree with the file, or stopped at a record
  // that does not lie whole: damaged. (A live library's header always agrees and its walk
  // reaches the count.)
  if (index->records.size() < h.record_count && (index->stopped || !agrees)) recover_records(index, &f);
  plain_close(&f);
  return true;
}

FrameResult read_frame(LibraryIndex *index, const std::string &generation, uint32_t position, std::string *jpeg,
                       RecordEntry *entry) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> hold(index->lock);
      if (attempt > 0 || position > index->records.size()) refresh_index(index);
      if (index->generation != generation) return FrameResult::kGone;
      if (position == 0 || position > index->records.size()) return FrameResult::kNoSuchRecord;
      *entry = index->records[position - 1];
    }
    PlainFile f;
    if (!plain_open(index->path, &f)) return FrameResult::kGone;
    bool same = false;
    for (int t = 0; t < kTries && !same; ++t) {
      if (t > 0) pause_a_moment();
      uint8_t bytes[kCapHeaderSize];
      CapLibHeader h;
      if (plain_read_at(&f, 0, bytes, kCapHeaderSize) != kCapHeaderSize || !CapHeaderParse(bytes, kCapHeaderSize, &h))
        continue;
      if (generation_of(h) != generation) continue;
      uint8_t rb[kCapRecordHeaderSize];
      CapRecordHeader r;
      if (plain_read_at(&f, entry->offset, rb, kCapRecordHeaderSize) != kCapRecordHeaderSize ||
          !CapRecordParse(rb, sizeof rb, &r) || r.jpeg_size != entry->jpeg_size || r.record_no != entry->record_no)
        continue;
      jpeg->resize(r.jpeg_size);
      if (plain_read_at(&f, uint64_t{entry->offset} + kCapRecordHeaderSize, jpeg->data(), r.jpeg_size) != r.jpeg_size)
        continue;
      same = true;
    }
    plain_close(&f);
    if (same) return FrameResult::kOk;
  }
  return FrameResult::kUnreadable;
}

}  // namespace serve
