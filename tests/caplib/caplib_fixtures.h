// Small libraries built by the tests themselves, and the records read back from a file, both
// through the format module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "caplib/format.h"

namespace caplib_test {

using Bytes = std::vector<uint8_t>;

struct Frame {
  std::string stamp;  // up to 20 bytes; stored NUL-padded
  Bytes jpeg;
};

// A JPEG-like frame of `size` bytes (start marker, a pattern made from `seed`, end marker).
Bytes FakeJpeg(uint32_t size, uint32_t seed);
// Frames 1..count with sizes that vary with the index.
std::vector<Frame> SomeFrames(uint32_t count, uint32_t base_size = 100, uint32_t seed = 1);

// A well-formed library holding the frames, created at the given time.
Bytes BuildLibrary(const std::vector<Frame> &frames, uint16_t year = 2024, uint8_t month = 7, uint8_t day = 3,
                   uint8_t hour = 10, uint8_t minute = 15);

CapLibHeader HeaderOf(const Bytes &file);
CapRecordHeader RecordAt(const Bytes &file, uint32_t offset);
void PutHeader(Bytes *file, const CapLibHeader &h);
void PutRecord(Bytes *file, uint32_t offset, const CapRecordHeader &r);

// The records of a file as the readers see them (one after the other from 28, record_count
// times, each whole), with their offsets.
struct StoredRecord {
  uint32_t offset;
  CapRecordHeader header;
  Bytes jpeg;
};
std::vector<StoredRecord> StoredRecords(const Bytes &file);

// A CapReadAt over a Bytes passed as the context.
uint32_t MemoryReadAt(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n);

// Checker findings on a file in memory.
std::vector<CapProblem> Problems(const Bytes &file, CapCheckSummary *summary = nullptr);
// True when the file passes every check, trailing bytes allowed.
bool Verifies(const Bytes &file);

std::string Stamp20(const CapRecordHeader &r);  // the 20 raw bytes as a string

}  // namespace caplib_test
