// Child entries for the runs that kill a writer at a random moment (kill_runs.sh): one appends
// frames for ever, one makes a source library, and one checks what a killed run left and what
// `captool repair` made of it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "caplib/hourly.h"
#include "caplib_fixtures.h"
#include "test_support.h"

using namespace caplib_test;
using test_support::read_file;

namespace {

// Frame i of an appending run: its size and bytes follow from i alone.
uint32_t FrameSize(uint32_t i) { return 20000 + (i * 7919) % 40000; }
std::string FrameLabel(uint32_t i) {
  char label[20];
  std::snprintf(label, sizeof label, "frame %06u", i);
  return label;
}
uint32_t FrameIndex(const CapRecordHeader &r) {
  char text[kCapTimeStampSize + 1];
  CapTimeStampText(r.time_stamp, text);
  return std::strncmp(text, "frame ", 6) == 0 ? static_cast<uint32_t>(std::atoi(text + 6)) : 0;
}

int Fail(const char *what, const char *file) {
  std::fprintf(stderr, "check_kill: %s: %s\n", file, what);
  return 1;
}

// The records the repair gave back: every one a frame in sequence after the first, and exactly
// `whole` of them.
bool CheckAppendRecords(const std::vector<StoredRecord> &recs, const char *file) {
  for (size_t k = 0; k < recs.size(); ++k) {
    uint32_t i = FrameIndex(recs[k].header);
    if (i == 0 || (k > 0 && i != FrameIndex(recs[k - 1].header) + 1)) return Fail("frames out of sequence", file) == 0;
    if (recs[k].jpeg != FakeJpeg(FrameSize(i), i)) return Fail("a frame's bytes differ", file) == 0;
  }
  return true;
}

// Whether the bytes after the counted records hold the next record whole, as the writer wrote it.
bool NextRecordWhole(const Bytes &lib, const CapLibHeader &h, uint32_t next_frame) {
  if (h.end_offset + uint64_t{kCapRecordHeaderSize} > lib.size()) return false;
  CapRecordHeader r = RecordAt(lib, h.end_offset);
  uint32_t size = FrameSize(next_frame);
  if (r.record_no != h.record_count + 1 || r.jpeg_size != size || FrameIndex(r) != next_frame) return false;
  if (h.end_offset + uint64_t{kCapRecordHeaderSize} + size > lib.size()) return false;
  Bytes data(lib.begin() + h.end_offset + kCapRecordHeaderSize, lib.begin() + h.end_offset + kCapRecordHeaderSize + size);
  return data == FakeJpeg(size, next_frame);
}

}  // namespace

// argv: folder. Appends frames 1, 2, ... to camera 0 until killed (or 100,000 frames).
CHILD_MAIN(append_forever) {
  if (argc < 1) return 100;
  for (uint32_t i = 1; i <= 100000; ++i) {
    Bytes frame = FakeJpeg(FrameSize(i), i);
    if (JpgLibAppend(argv[0], 0, FrameLabel(i).c_str(), frame.data(), static_cast<uint32_t>(frame.size())) != 1) return 1;
  }
  return 0;
}

// argv: path, record count. A library of camera-sized frames to merge.
CHILD_MAIN(make_library) {
  if (argc < 2) return 100;
  std::vector<Frame> frames;
  for (uint32_t i = 1; i <= static_cast<uint32_t>(std::atoi(argv[1])); ++i) {
    frames.push_back(Frame{FrameLabel(i), FakeJpeg(FrameSize(i), i)});
  }
  return test_support::write_file(argv[0], BuildLibrary(frames)) ? 0 : 1;
}

// argv: append|merge, library, repaired library [, merge source]. The library verifies (bytes after
// its end allowed); the repair holds its counted records plus the next one when that lies whole,
// and nothing else. Prints "counted N repaired M".
CHILD_MAIN(check_kill) {
  if (argc < 3) return 100;
  bool merge = std::strcmp(argv[0], "merge") == 0;
  Bytes lib = read_file(argv[1]), repaired = read_file(argv[2]);
  if (!Verifies(lib)) return Fail("does not verify", argv[1]);
  CapCheckSummary s;
  Problems(repaired, &s);
  if (!s.has_header || s.problems != 0 || s.trailing_bytes != 0) return Fail("repair is not a clean library", argv[2]);
  CapLibHeader h = HeaderOf(lib);
  auto counted = StoredRecords(lib), back = StoredRecords(repaired);
  if (back.size() < counted.size()) return Fail("repair lost counted records", argv[2]);
  for (size_t k = 0; k < counted.size(); ++k) {
    if (back[k].jpeg != counted[k].jpeg || Stamp20(back[k].header) != Stamp20(counted[k].header)) {
      return Fail("repair changed a counted record", argv[2]);
    }
  }
  if (!CheckAppendRecords(back, argv[2])) return 1;
  uint32_t next = counted.empty() ? 1 : FrameIndex(counted.back().header) + 1;
  size_t whole = counted.size();
  if (merge) {
    // The merge writes its records back to back past the old end: the whole ones are those whose
    // bytes are already those of the finished merge.
    std::vector<Frame> frames;
    for (const auto &r : StoredRecords(read_file(argv[3]))) frames.push_back(Frame{Stamp20(r.header), r.jpeg});
    Bytes full = BuildLibrary(frames);
    whole = 0;
    for (const auto &r : StoredRecords(full)) {
      uint64_t end = uint64_t{r.offset} + kCapRecordHeaderSize + r.jpeg.size();
      if (end > lib.size() || !std::equal(lib.begin() + r.offset, lib.begin() + end, full.begin() + r.offset)) break;
      ++whole;
    }
  } else if (NextRecordWhole(lib, h, next)) {
    ++whole;
  }
  if (back.size() != whole) return Fail("repair did not give back exactly the whole records", argv[2]);
  std::printf("counted %zu repaired %zu\n", counted.size(), back.size());
  return 0;
}
