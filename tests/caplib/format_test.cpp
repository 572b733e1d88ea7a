// The format module: layouts byte by byte, names, joining, the append rule and the checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "caplib/format.h"
#include "caplib_fixtures.h"

using namespace caplib_test;

// Formatting is checked against hand-written bytes, so a mistake made the same way in writing and
// parsing can't cancel out. The 28 bytes are signature at 0, version at 2, end_offset at 4,
// record_count at 8, first_offset at 12, last_offset at 16, year at 20, then one byte each for
// month, day, hour and minute, and two reserved.
TEST(CapFormat, HeaderBytesAreLittleEndianFieldByField) {
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 10, 15);
  // Four different byte values show the order: 0x11223344 must be stored as 44 33 22 11.
  h.end_offset = 0x11223344;
  h.record_count = 5;
  h.last_offset = 0x0A0B0C0D;
  uint8_t bytes[kCapHeaderSize];
  CapHeaderFormat(h, bytes);
  const uint8_t expected[kCapHeaderSize] = {'J', 'P', 1, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 28, 0,
                                            0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0xE8, 0x07, 7, 3, 10, 15, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, expected, kCapHeaderSize));
  CapLibHeader back{};
  ASSERT_TRUE(CapHeaderParse(bytes, kCapHeaderSize, &back));
  EXPECT_EQ(0x11223344u, back.end_offset);
  EXPECT_EQ(2024, back.created_year);
  EXPECT_EQ(15, back.created_minute);
}

TEST(CapFormat, RecordBytesAreLittleEndianFieldByField) {
  CapRecordHeader r{};
  r.record_no = 2;
  r.prev_offset = 28;
  r.next_offset = 0x01020304;
  r.jpeg_size = 0x00010203;
  // Copies 19 characters; the twentieth byte stays NUL from the zeroed record, which the 20-byte
  // comparison below relies on.
  std::memcpy(r.time_stamp, "2024/07/03 10:15:00", 19);
  uint8_t bytes[kCapRecordHeaderSize];
  CapRecordFormat(r, bytes);
  const uint8_t head[16] = {2, 0, 0, 0, 28, 0, 0, 0, 4, 3, 2, 1, 3, 2, 1, 0};
  EXPECT_EQ(0, std::memcmp(bytes, head, 16));
  EXPECT_EQ(0, std::memcmp(bytes + 16, "2024/07/03 10:15:00\0", 20));
  CapRecordHeader back{};
  ASSERT_TRUE(CapRecordParse(bytes, kCapRecordHeaderSize, &back));
  EXPECT_EQ(0x01020304u, back.next_offset);
}

// Each output is given a marker value first. A parser handed one byte too few must return false
// before storing anything, so 77 and 9 survive.
TEST(CapFormat, ParsersRefuseShortInputAndLeaveTheRecord) {
  uint8_t bytes[kCapRecordHeaderSize] = {};
  CapLibHeader h{};
  h.record_count = 77;
  EXPECT_FALSE(CapHeaderParse(bytes, kCapHeaderSize - 1, &h));
  EXPECT_EQ(77u, h.record_count);
  CapRecordHeader r{};
  r.jpeg_size = 9;
  EXPECT_FALSE(CapRecordParse(bytes, kCapRecordHeaderSize - 1, &r));
  EXPECT_EQ(9u, r.jpeg_size);
}

TEST(CapFormat, CursorStopsAtTheEnd) {
  const uint8_t bytes[3] = {1, 2, 3};
  CapCursor c = CapCursorOver(bytes, 3);
  EXPECT_EQ(0x0201, CapGetU16(&c));
  // One byte is left where four are needed, so the read yields 0 and clears ok.
  EXPECT_EQ(0u, CapGetU32(&c));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(0, CapGetU8(&c));  // sticky: the byte left is not read any more
  uint8_t out[4];
  CapWriter w = CapWriterOver(out, 4);
  CapPutU32(&w, 1);
  // The four-byte value filled the buffer exactly; a fifth byte must clear ok.
  CapPutU8(&w, 2);
  EXPECT_FALSE(w.ok);
}

TEST(CapFormat, EmptyLibraryHeader) {
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 10, 15);
  EXPECT_EQ(kCapSignature, h.signature);
  EXPECT_EQ(1, h.version);
  EXPECT_EQ(28u, h.end_offset);
  EXPECT_EQ(0u, h.record_count);
  EXPECT_EQ(28u, h.first_offset);
  // With no records, last_offset already holds 28, the place of the first record to come. The
  // append rule copies it into that record's prev_offset.
  EXPECT_EQ(28u, h.last_offset);
  EXPECT_EQ(0, h.reserved);
  EXPECT_TRUE(Verifies(BuildLibrary({})));
}

TEST(CapFormat, JoinPath) {
  struct Case {
    const char *folder, *name, *joined;
  } cases[] = {
      {"C:\\caps", "a.cap", "C:\\caps\\a.cap"},
      {"C:\\caps\\", "a.cap", "C:\\caps\\a.cap"},
      {"", "a.cap", "\\a.cap"},
      {"dir/", "a.cap", "dir/\\a.cap"},  // only a backslash counts as the folder's end
  };
  for (const Case &c : cases) {
    char out[64];
    ASSERT_TRUE(CapJoinPath(c.folder, c.name, out, sizeof out)) << c.folder;
    EXPECT_STREQ(c.joined, out);
  }
}

TEST(CapFormat, JoinPathRefusesWhatDoesNotFit) {
  char out[8];
  EXPECT_TRUE(CapJoinPath("ab", "cdef", out, sizeof out));  // 7 characters and the NUL
  EXPECT_STREQ("ab\\cdef", out);
  // The joined text has 8 characters and needs 9 bytes with its NUL. A refusal also empties the
  // buffer, so no cut-off path remains in it.
  EXPECT_FALSE(CapJoinPath("ab", "cdefg", out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_FALSE(CapJoinPath(nullptr, "a", out, sizeof out));
}

TEST(CapFormat, FileNames) {
  char out[64];
  struct Case {
    int camera;
    const char *name;
  } current[] = {{0, "CAPJPGLIB0.cap"}, {3, "CAPJPGLIB3.cap"}, {12, "CAPJPGLIB12.cap"}, {-1, "CAPJPGLIB-1.cap"}};
  for (const Case &c : current) {
    ASSERT_TRUE(CapCurrentName(c.camera, out, sizeof out));
    EXPECT_STREQ(c.name, out);
  }
  // The set-aside name is built from the creation time in the header, with hour and minute padded
  // to two digits: 8:41 becomes 0841.
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 8, 41);
  ASSERT_TRUE(CapSetAsideName(2, h, out, sizeof out));
  EXPECT_STREQ("CAPSAV2_20240703_0841.cap", out);
  // The name takes 25 characters and a NUL, so ten bytes must be refused.
  EXPECT_FALSE(CapSetAsideName(2, h, out, 10));
}

TEST(CapFormat, TimeStampFromLabel) {
  struct Case {
    const char *label;
    size_t kept;
  } cases[] = {{"", 0}, {"2024/07/03 10:15:00", 19}, {"2024/07/03 10:15:00.5", 19}, {"abc", 3}};
  for (const Case &c : cases) {
    uint8_t ts[kCapTimeStampSize];
    // Filling with a non-zero value first proves that the padding is written by the function and
    // wasn't zero beforehand.
    std::memset(ts, 0x55, sizeof ts);
    CapTimeStampFromLabel(c.label, ts);
    EXPECT_EQ(0, std::memcmp(ts, c.label, c.kept));
    for (size_t i = c.kept; i < kCapTimeStampSize; ++i) EXPECT_EQ(0, ts[i]) << c.label << " byte " << i;
  }
  uint8_t full[kCapTimeStampSize];
  // A stamp with no NUL in its 20 bytes must still give a terminated string, hence the text buffer
  // of one byte more.
  std::memset(full, 'x', sizeof full);
  char text[kCapTimeStampSize + 1];
  CapTimeStampText(full, text);
  EXPECT_EQ(20u, std::strlen(text));
  full[4] = 0;
  CapTimeStampText(full, text);
  EXPECT_STREQ("xxxx", text);
}

// Two appends planned one after the other, the second from the header the first returned. Record 1
// starts at 28 and ends at 28 + 36 + 1000 = 1064; record 2 starts there and ends at 1064 + 36 +
// 500 = 1600, which is 100 + m + k.
TEST(CapFormat, AppendRuleOverTwoRecords) {
  const uint32_t m = 1000, k = 500;
  uint8_t ts[kCapTimeStampSize] = {};
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 10, 15);
  CapRecordHeader r1, r2;
  CapLibHeader after1, after2;
  ASSERT_TRUE(CapAppendPlan(h, m, ts, &r1, &after1));
  EXPECT_EQ(1u, r1.record_no);
  // The first record has none before it, so its prev_offset is its own offset, taken from the
  // empty header's last_offset.
  EXPECT_EQ(28u, r1.prev_offset);
  EXPECT_EQ(64 + m, r1.next_offset);
  EXPECT_EQ(64 + m, after1.end_offset);
  EXPECT_EQ(1u, after1.record_count);
  EXPECT_EQ(28u, after1.last_offset);
  ASSERT_TRUE(CapAppendPlan(after1, k, ts, &r2, &after2));
  EXPECT_EQ(2u, r2.record_no);
  EXPECT_EQ(28u, r2.prev_offset);
  EXPECT_EQ(100 + m + k, r2.next_offset);
  EXPECT_EQ(64 + m, after2.last_offset);
  EXPECT_EQ(100 + m + k, after2.end_offset);
  // An append leaves first_offset and the creation time as they were.
  EXPECT_EQ(after1.first_offset, after2.first_offset);
  EXPECT_EQ(h.created_minute, after2.created_minute);
}

TEST(CapFormat, AppendPastTwoGigabytesIsRefused) {
  uint8_t ts[kCapTimeStampSize] = {};
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 10, 15);
  // Leaves room for one 36-byte record header and 100 bytes of JPEG: a frame of 100 ends exactly
  // at the limit, one of 101 goes past it.
  h.end_offset = kCapMaxFileSize - 36 - 100;
  CapRecordHeader r{};
  CapLibHeader after = h;
  EXPECT_TRUE(CapAppendPlan(h, 100, ts, &r, &after));
  EXPECT_EQ(kCapMaxFileSize, after.end_offset);
  // Reset so that the check after the refusal can show the output header was left untouched.
  after = h;
  EXPECT_FALSE(CapAppendPlan(h, 101, ts, &r, &after));
  EXPECT_EQ(h.end_offset, after.end_offset);
  // Adding 36 to this offset in 32 bits wraps round to 20, which would look well within the limit.
  // The size check has to refuse it even for an empty frame.
  h.end_offset = 0xFFFFFFF0u;
  EXPECT_FALSE(CapAppendPlan(h, 0, ts, &r, &after));
}

TEST(CapFormat, AppendableHeaders) {
  CapLibHeader good = CapHeaderEmpty(2024, 7, 3, 10, 15);
  EXPECT_TRUE(CapHeaderAppendable(good, 28));
  EXPECT_TRUE(CapHeaderAppendable(good, 100));  // trailing bytes of an append cut short
  CapLibHeader h = good;
  h.signature = 0xD8FF;
  EXPECT_FALSE(CapHeaderAppendable(h, 100));
  // Each case starts again from the good header, so only the one changed field can cause the
  // refusal.
  h = good, h.first_offset = 30;
  EXPECT_FALSE(CapHeaderAppendable(h, 100));
  // An end of 20 lies inside the 28-byte header, so an append there would overwrite it.
  h = good, h.end_offset = 20;
  EXPECT_FALSE(CapHeaderAppendable(h, 100));
  // One byte past the 100-byte file; an append there would leave a gap.
  h = good, h.end_offset = 101;
  EXPECT_FALSE(CapHeaderAppendable(h, 100));
}

TEST(CapChecker, WellFormedLibrariesPass) {
  for (uint32_t count : {0u, 1u, 2u, 5u}) {
    CapCheckSummary s;
    EXPECT_TRUE(Problems(BuildLibrary(SomeFrames(count)), &s).empty()) << count;
    EXPECT_EQ(count, s.records_walked);
  }
}

// Each damage done to a three-record library, and the one finding it must give.
TEST(CapChecker, ReportsEachViolationWithItsOffset) {
  const Bytes good = BuildLibrary(SomeFrames(3));
  const auto recs = StoredRecords(good);
  const uint32_t second = recs[1].offset, third = recs[2].offset;
  struct Run {
    const char *what;
    Bytes file;
    CapProblemKind kind;
    int invariant;
    uint32_t offset;
  };
  std::vector<Run> runs;
  // Damages one header field in a fresh copy of the good library and records the expected finding.
  // The offset is the file position of the field at fault, such as 22 for the month.
  auto with_header = [&](const char *what, auto edit, CapProblemKind kind, int inv, uint32_t offset) {
    Bytes f = good;
    CapLibHeader h = HeaderOf(f);
    edit(h);
    PutHeader(&f, h);
    runs.push_back({what, f, kind, inv, offset});
  };
  // Does the same for the record header at `at`; expected offsets are that record's offset plus
  // the field's place in it, 4 for prev_offset and 8 for next_offset.
  auto with_record = [&](const char *what, uint32_t at, auto edit, CapProblemKind kind, int inv, uint32_t offset) {
    Bytes f = good;
    CapRecordHeader r = RecordAt(f, at);
    edit(r);
    PutRecord(&f, at, r);
    runs.push_back({what, f, kind, inv, offset});
  };
  with_header("signature", [](CapLibHeader &h) { h.signature = 0x4D42; }, kCapBadSignature, 0, 0);
  with_header("first offset", [](CapLibHeader &h) { h.first_offset = 64; }, kCapBadFirstOffset, 5, 12);
  with_header("month", [](CapLibHeader &h) { h.created_month = 13; }, kCapBadCreation, 6, 22);
  // 28 is a real record's offset, but the first one's; with three records the field must name the
  // third.
  with_header("last offset", [](CapLibHeader &h) { h.last_offset = 28; }, kCapBadLastOffset, 5, 16);
  with_record("record number", second, [](CapRecordHeader &r) { r.record_no = 7; }, kCapBadRecordNo, 2, second);
  // Since just one finding is allowed, the wrong link must not lead the walk astray and make the
  // third record look damaged too.
  with_record("next offset", second, [](CapRecordHeader &r) { r.next_offset += 1; }, kCapBadNextOffset, 3, second + 8);
  with_record("prev offset", third, [](CapRecordHeader &r) { r.prev_offset = 28; }, kCapBadPrevOffset, 4, third + 4);
  {
    Bytes f = good;
    // The JPEG begins right after the 36-byte record header, so this clears its first byte.
    f[third + 36] = 0;
    runs.push_back({"jpeg marker", f, kCapNoJpegMarker, 0, third + 36});
  }
  {
    Bytes f = good;
    CapLibHeader h = HeaderOf(f);
    h.end_offset = static_cast<uint32_t>(f.size()) + 10;
    PutHeader(&f, h);
    runs.push_back({"end beyond file", f, kCapEndBeyondFile, 5, 4});
  }
  {
    Bytes f = good;
    f.resize(f.size() - 1);  // the last record cut, the header still counting it
    CapLibHeader h = HeaderOf(f);
    // end_offset is moved to the new file size; otherwise the file would be reported as ending too
    // early instead of the record as cut.
    h.end_offset = static_cast<uint32_t>(f.size());
    PutHeader(&f, h);
    runs.push_back({"record cut", f, kCapRecordCut, 1, third});
  }
  {
    Bytes f = good;
    CapLibHeader h = HeaderOf(f);
    // Count and last_offset agree on two records, which leaves end_offset, still covering the
    // third, as the one field at odds.
    h.record_count = 2;
    h.last_offset = second;
    PutHeader(&f, h);
    runs.push_back({"uncounted record inside end_offset", f, kCapBadEndOffset, 5, 4});
  }
  for (const Run &run : runs) {
    auto found = Problems(run.file);
    // Exactly one finding is required, so a single damage must not set off further reports. The
    // assert also guards the found[0] accesses below.
    ASSERT_EQ(1u, found.size()) << run.what;
    EXPECT_EQ(run.kind, found[0].kind) << run.what;
    EXPECT_EQ(run.invariant, found[0].invariant) << run.what;
    EXPECT_EQ(run.offset, found[0].offset) << run.what;
    char text[200];
    CapProblemText(found[0], text, sizeof text);
    EXPECT_GT(std::strlen(text), 10u) << run.what;
  }
}

TEST(CapChecker, TrailingBytesAreRecoverableNotDamage) {
  Bytes lib = BuildLibrary(SomeFrames(2));
  Bytes longer = BuildLibrary(SomeFrames(4));
  // The first two records counted, two more whole records and half of a fifth behind them: a
  // merge cut short before its header was rewritten.
  Bytes f = longer;
  // The header of the two-frame library fits here only because the first two frames have the same
  // sizes in both libraries, so its end_offset falls on the boundary after record 2.
  CapLibHeader h = HeaderOf(lib);
  PutHeader(&f, h);
  f.insert(f.end(), 40, 0xAA);
  CapCheckSummary s;
  auto found = Problems(f, &s);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kCapTrailingBytes, found[0].kind);
  EXPECT_EQ(h.end_offset, found[0].offset);
  EXPECT_EQ(2u, found[0].expected);  // whole records among the trailing bytes
  // Trailing bytes appear in the list of findings but don't count as a problem, so the library
  // still verifies.
  EXPECT_EQ(0u, s.problems);
  EXPECT_TRUE(Verifies(f));
}

TEST(CapChecker, ShortFileHasNoHeader) {
  CapCheckSummary s;
  // 27 bytes is one short of a header, so the checker must stop at that single finding.
  auto found = Problems(Bytes(27, 0), &s);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kCapShortFile, found[0].kind);
  EXPECT_FALSE(s.has_header);
}

// Visitor for CapScanChain: counts the records through ctx, which must point to an int, and
// returns true so that the scan goes on.
static bool CountChain(void *ctx, uint32_t, const CapRecordHeader &) {
  ++*static_cast<int *>(ctx);
  return true;
}

TEST(CapChecker, ChainEndsAtTheFirstRecordNotWhole) {
  Bytes f = BuildLibrary(SomeFrames(3));
  uint32_t third = StoredRecords(f)[2].offset;
  // Bytes cut from the end, and the records still whole. Cutting 1 byte spoils the third record;
  // the next two cuts leave its bare header, then nothing of it; one byte more reaches into the
  // second, leaving one.
  struct Case {
    uint32_t cut;
    int whole;
  } cases[] = {{0, 3}, {1, 2}, {static_cast<uint32_t>(f.size()) - third - 36, 2},
               {static_cast<uint32_t>(f.size()) - third, 2}, {static_cast<uint32_t>(f.size()) - third + 1, 1}};
  for (const Case &c : cases) {
    Bytes g(f.begin(), f.end() - c.cut);
    int count = 0;
    // The scan gets the shortened size as its limit and no library header, so the count depends on
    // the records alone.
    uint32_t end = CapScanChain(MemoryReadAt, &g, 28, static_cast<uint32_t>(g.size()), CountChain, &count);
    EXPECT_EQ(c.whole, count) << c.cut;
    // The returned end is checked just for the uncut file, where the chain must reach the last
    // byte.
    if (c.cut == 0) {
      EXPECT_EQ(f.size(), end);
    }
  }
}
