/*
 * Builds capture libraries in memory and takes them apart again, so tests can compare whole files
 * byte for byte. The builder runs frames through the format module's append planning, and the
 * readers parse the resulting bytes back into headers and records. Damage is made by reading a
 * header, changing a field and writing it back in place. The checker runs over the same byte
 * vectors through a read callback, which makes a separate file on disk unnecessary.
 */
#include "caplib_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace caplib_test {

// The same size and seed give the same bytes. The markers overwrite the pattern and need room:
// below 4 bytes there is no end marker, below 2 no start marker either.
Bytes FakeJpeg(uint32_t size, uint32_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131u + seed * 17u) >> 3);
  if (size >= 2) b[0] = 0xFF, b[1] = 0xD8;
  if (size >= 4) b[size - 2] = 0xFF, b[size - 1] = 0xD9;
  return b;
}

std::vector<Frame> SomeFrames(uint32_t count, uint32_t base_size, uint32_t seed) {
  std::vector<Frame> frames;
  for (uint32_t i = 1; i <= count; ++i) {
    char stamp[32];
    // The index becomes seconds after 10:00, so frame 61 is stamped 10:01:01. The hour stays 10,
    // and stamps repeat after 3600 frames.
    std::snprintf(stamp, sizeof stamp, "2024/07/03 10:%02u:%02u", (i / 60) % 60, i % 60);
    frames.push_back(Frame{stamp, FakeJpeg(base_size + i * 7, seed * 1000 + i)});
  }
  return frames;
}

Bytes BuildLibrary(const std::vector<Frame> &frames, uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
                   uint8_t minute) {
  // h is the running state: each plan reads the current end and count from it and returns the
  // header as it stands after the append. The first bytes of the file are only reserved until the
  // last frame is in, since the final counts and offsets are known only then.
  CapLibHeader h = CapHeaderEmpty(year, month, day, hour, minute);
  Bytes file(kCapHeaderSize);
  for (const Frame &f : frames) {
    uint8_t ts[kCapTimeStampSize] = {};
    // A stamp of 20 bytes or more fills the field and leaves no terminating NUL.
    std::memcpy(ts, f.stamp.data(), std::min<size_t>(f.stamp.size(), kCapTimeStampSize));
    CapRecordHeader r;
    CapLibHeader after;
    CapAppendPlan(h, static_cast<uint32_t>(f.jpeg.size()), ts, &r, &after);
    uint8_t bytes[kCapRecordHeaderSize];
    CapRecordFormat(r, bytes);
    file.insert(file.end(), bytes, bytes + kCapRecordHeaderSize);
    file.insert(file.end(), f.jpeg.begin(), f.jpeg.end());
    h = after;
  }
  PutHeader(&file, h);
  return file;
}

CapLibHeader HeaderOf(const Bytes &file) {
  CapLibHeader h{};
  CapHeaderParse(file.data(), file.size(), &h);
  return h;
}

CapRecordHeader RecordAt(const Bytes &file, uint32_t offset) {
  CapRecordHeader r{};
  // An offset past the end yields a zeroed record instead of a read outside the buffer.
  if (offset <= file.size()) CapRecordParse(file.data() + offset, file.size() - offset, &r);
  return r;
}

void PutHeader(Bytes *file, const CapLibHeader &h) {
  if (file->size() < kCapHeaderSize) file->resize(kCapHeaderSize);
  CapHeaderFormat(h, file->data());
}

void PutRecord(Bytes *file, uint32_t offset, const CapRecordHeader &r) { CapRecordFormat(r, file->data() + offset); }

// Steps by jpeg_size and ignores the stored links, so wrong prev or next offsets do not hide
// records.
std::vector<StoredRecord> StoredRecords(const Bytes &file) {
  std::vector<StoredRecord> out;
  CapLibHeader h{};
  if (!CapHeaderParse(file.data(), file.size(), &h)) return out;
  uint64_t offset = kCapFirstOffset;
  for (uint32_t n = 0; n < h.record_count; ++n) {
    if (offset + kCapRecordHeaderSize > file.size()) break;
    CapRecordHeader r = RecordAt(file, static_cast<uint32_t>(offset));
    // Summed in 64 bits: a damaged jpeg_size near 4 GiB would wrap a 32-bit end and pass the size
    // check.
    uint64_t end = offset + kCapRecordHeaderSize + r.jpeg_size;
    if (end > file.size()) break;
    out.push_back(StoredRecord{static_cast<uint32_t>(offset), r,
                               Bytes(file.begin() + static_cast<long>(offset + kCapRecordHeaderSize),
                                     file.begin() + static_cast<long>(end))});
    offset = end;
  }
  return out;
}

uint32_t MemoryReadAt(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n) {
  const Bytes &file = *static_cast<const Bytes *>(ctx);
  // Mirrors a file read: nothing at or past the end, and a short count when fewer than n bytes
  // remain.
  if (offset >= file.size()) return 0;
  uint32_t got = static_cast<uint32_t>(std::min<size_t>(n, file.size() - offset));
  std::memcpy(buf, file.data() + offset, got);
  return got;
}

static void Collect(void *ctx, const CapProblem &p) { static_cast<std::vector<CapProblem> *>(ctx)->push_back(p); }

std::vector<CapProblem> Problems(const Bytes &file, CapCheckSummary *summary) {
  std::vector<CapProblem> found;
  // The callback's context is a plain void pointer, hence the cast; MemoryReadAt uses it as const
  // again.
  CapCheckSummary s = CapCheck(MemoryReadAt, const_cast<Bytes *>(&file), static_cast<uint32_t>(file.size()), Collect, &found);
  if (summary != nullptr) *summary = s;
  return found;
}

bool Verifies(const Bytes &file) {
  CapCheckSummary s;
  Problems(file, &s);
  return s.has_header && s.problems == 0;
}

std::string Stamp20(const CapRecordHeader &r) {
  return std::string(reinterpret_cast<const char *>(r.time_stamp), kCapTimeStampSize);
}

}  // namespace caplib_test
