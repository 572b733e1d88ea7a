// The format module's readers on any bytes taken as a whole file: header and record parsers, the
// invariant checker with its sentences, and the chain a repair follows. None may read outside the
// bytes, and the checker's counts must agree with what it reported.
#include <cstring>

#include "caplib/format.h"
#include "caplib/recover.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
};

uint32_t read_at(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n) {
  const Input &in = *static_cast<const Input *>(ctx);
  if (offset >= in.size) return 0;
  uint32_t got = static_cast<uint32_t>(in.size - offset < n ? in.size - offset : n);
  std::memcpy(buf, in.data + offset, got);
  return got;
}

struct Tally {
  uint32_t problems = 0;
  uint32_t trailing = 0;
  uint32_t last_offset = 0;
};

void report(void *ctx, const CapProblem &p) {
  Tally &t = *static_cast<Tally *>(ctx);
  char text[256];
  CapProblemText(p, text, sizeof text);
  if (p.kind == kCapTrailingBytes) ++t.trailing;
  else ++t.problems;
  t.last_offset = p.offset;
}

bool visit(void *ctx, uint32_t offset, const CapRecordHeader &r) {
  uint32_t &count = *static_cast<uint32_t *>(ctx);
  ++count;
  return r.next_offset > offset;  // always true for a whole record: the chain moves forward
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  CapLibHeader h;
  if (CapHeaderParse(data, size, &h)) {
    uint8_t back[kCapHeaderSize];
    CapHeaderFormat(h, back);
    if (std::memcmp(back, data, kCapHeaderSize) != 0) __builtin_trap();
    uint32_t size32 = static_cast<uint32_t>(size);
    if (CapHeaderAppendable(h, size32)) {
      CapRecordHeader r;
      CapLibHeader after;
      uint8_t ts[kCapTimeStampSize] = {};
      bool planned = CapAppendPlan(h, size32, ts, &r, &after);
      if (planned != CapRecordFits(h, size32) || (planned && after.end_offset > kCapMaxFileSize)) __builtin_trap();
    }
    char name[64];
    CapSetAsideName(static_cast<int>(h.record_count), h, name, sizeof name);
    // Any header's creation fields and any number: the name is refused or fits, never overruns.
    if (CapSetAsideNumberedName(static_cast<int>(h.record_count), h, h.end_offset, name, sizeof name) &&
        std::strlen(name) >= sizeof name) {
      __builtin_trap();
    }
  }
  for (size_t at = 28; at + kCapRecordHeaderSize <= size && at < 28 + 4 * kCapRecordHeaderSize; at += kCapRecordHeaderSize) {
    CapRecordHeader r;
    if (!CapRecordParse(data + at, size - at, &r)) __builtin_trap();
    char text[kCapTimeStampSize + 1];
    CapTimeStampText(r.time_stamp, text);
  }
  Tally tally;
  CapCheckSummary s = CapCheck(read_at, &in, static_cast<uint32_t>(size), report, &tally);
  if (s.problems != tally.problems || (s.trailing_bytes > 0) != (tally.trailing > 0)) __builtin_trap();
  if (!s.has_header && size >= kCapHeaderSize) __builtin_trap();
  uint32_t whole = 0;
  uint32_t end = CapScanChain(read_at, &in, kCapFirstOffset, static_cast<uint32_t>(size), visit, &whole);
  if (end > size && size >= kCapFirstOffset) __builtin_trap();
  // The repair's scan: every record it keeps lies inside the file, after the one before it,
  // and the stretches it reports lie between them.
  CapRecovery found;
  CapRecover(read_at, &in, static_cast<uint32_t>(size), &found);
  uint64_t after = kCapFirstOffset;
  for (const CapFoundRecord &f : found.records) {
    const uint64_t record_end = uint64_t{f.offset} + kCapRecordHeaderSize + f.header.jpeg_size;
    if (f.offset < after || record_end > size) __builtin_trap();
    after = record_end;
  }
  for (const CapLostStretch &st : found.stretches) {
    if (st.from >= st.to || st.to > size) __builtin_trap();
  }
  if (found.has_header && found.nothing_lost != (found.lost_records == 0)) __builtin_trap();
  std::vector<CapRecordHeader> layout;
  CapLibHeader repaired = CapRecoveredLayout(found, &layout);
  if (layout.size() > found.records.size() || repaired.record_count != layout.size()) __builtin_trap();
  return 0;
}
