// Recovering a damaged library: a table of damages (each field of a record header, a zeroed
// header, bytes cut out, bytes put in, a cut end) on a sound 300-record library, each against
// the records that still lie whole. Every whole record must come back, in order and unchanged,
// and the loss must be counted exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "caplib/recover.h"
#include "caplib_fixtures.h"

using namespace caplib_test;

namespace {

constexpr uint32_t kRecords = 300;

struct Library {
  std::vector<Frame> frames = SomeFrames(kRecords, 200);
  Bytes bytes = BuildLibrary(frames);
  std::vector<StoredRecord> records = StoredRecords(bytes);
};

const Library &Sound() {
  static const Library lib;
  return lib;
}

// The damages, each on one record (1-based) of the sound library.
using Damage = std::function<void(Bytes *, const StoredRecord &)>;
Damage Flip(uint32_t field_at, uint32_t byte, uint8_t bits) {
  return [=](Bytes *b, const StoredRecord &r) { (*b)[r.offset + field_at + byte] ^= bits; };
}
Damage ZeroHeader() {
  return [](Bytes *b, const StoredRecord &r) { std::memset(b->data() + r.offset, 0, kCapRecordHeaderSize); };
}
Damage Cut(uint32_t at, uint32_t n) {  // at: from the record's header
  return [=](Bytes *b, const StoredRecord &r) { b->erase(b->begin() + r.offset + at, b->begin() + r.offset + at + n); };
}
Damage Insert(uint32_t at, uint32_t n) {
  return [=](Bytes *b, const StoredRecord &r) { b->insert(b->begin() + r.offset + at, n, 0x5A); };
}
Damage RepeatTen() {  // the ten records before this one written again in front of it
  return [](Bytes *b, const StoredRecord &r) {
    const uint32_t from = Sound().records[r.header.record_no - 11].offset;
    Bytes copy(b->begin() + from, b->begin() + r.offset);
    b->insert(b->begin() + r.offset, copy.begin(), copy.end());
  };
}
Damage CutEnd(uint32_t keep) {  // the file ends `keep` bytes into the record
  return [=](Bytes *b, const StoredRecord &r) { b->resize(r.offset + keep); };
}

struct Case {
  const char *what;
  uint32_t record;  // the damaged record
  Damage damage;
  bool record_lost;  // whether the damaged record still lies whole
};

}  // namespace

TEST(CapRecover, EveryRecordThatLiesWholeComesBack) {
  const Library &sound = Sound();
  const uint32_t mid = 150, last = kRecords;
  const Case cases[] = {
      {"record_no, low bit", mid, Flip(kCapRecordNoAt, 0, 0x01), false},
      {"record_no, high bit", mid, Flip(kCapRecordNoAt, 3, 0x80), false},
      {"prev_offset, low bit", mid, Flip(kCapPrevOffsetAt, 0, 0x01), false},
      {"prev_offset, high bit", 1, Flip(kCapPrevOffsetAt, 3, 0x80), false},
      {"next_offset, low bit", mid, Flip(kCapNextOffsetAt, 0, 0x01), true},
      {"next_offset, high bit", mid, Flip(kCapNextOffsetAt, 3, 0x80), true},
      {"jpeg_size, low bit, first record", 1, Flip(kCapJpegSizeAt, 0, 0x01), true},
      {"jpeg_size, low bit", mid, Flip(kCapJpegSizeAt, 0, 0x01), true},
      {"jpeg_size, high bit", mid, Flip(kCapJpegSizeAt, 3, 0x80), true},
      {"jpeg_size, last record", last, Flip(kCapJpegSizeAt, 1, 0x01), true},
      {"time_stamp", mid, Flip(kCapTimeStampAt, 2, 0x01), false},
      {"zeroed header", mid, ZeroHeader(), true},
      {"zeroed first header", 1, ZeroHeader(), true},
      {"bytes cut from its JPEG data", mid, Cut(kCapRecordHeaderSize + 40, 50), true},
      {"bytes cut from its header", mid, Cut(4, 10), true},
      {"bytes put into its JPEG data", mid, Insert(kCapRecordHeaderSize + 40, 37), true},
      {"bytes put in before it", mid, Insert(0, 100), false},
      {"the ten records before it repeated (kept once)", mid, RepeatTen(), false},
      {"file cut inside its JPEG data", last, CutEnd(kCapRecordHeaderSize + 20), true},
      {"file cut inside its header", last, CutEnd(20), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sound.bytes;
    c.damage(&damaged, sound.records[c.record - 1]);
    CapRecovery found;
    CapRecover(MemoryReadAt, &damaged, static_cast<uint32_t>(damaged.size()), &found);
    ASSERT_TRUE(found.has_header);
    // The frames that lie whole, in order.
    std::vector<const Frame *> whole;
    for (uint32_t k = 1; k <= kRecords; ++k) {
      if (!(c.record_lost && k == c.record)) whole.push_back(&sound.frames[k - 1]);
    }
    ASSERT_EQ(whole.size(), found.records.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      const CapFoundRecord &f = found.records[i];
      ASSERT_EQ(whole[i]->jpeg.size(), f.header.jpeg_size) << i;
      EXPECT_TRUE(std::equal(whole[i]->jpeg.begin(), whole[i]->jpeg.end(),
                             damaged.begin() + f.offset + kCapRecordHeaderSize))
          << i;
    }
    EXPECT_EQ(c.record_lost ? 1u : 0u, found.lost_records);
    EXPECT_EQ(!c.record_lost, found.nothing_lost);
    // Each byte in at most one kept record, in file order.
    for (size_t i = 1; i < found.records.size(); ++i) {
      const CapFoundRecord &before = found.records[i - 1];
      EXPECT_LE(before.offset + kCapRecordHeaderSize + before.header.jpeg_size, found.records[i].offset);
    }
  }
}

// Records the header did not count yet (an append or merge cut short) are kept, and the cut
// record after them loses nothing stored.
TEST(CapRecover, BytesAfterTheHeadersEndAreNoLoss) {
  const Library &sound = Sound();
  Bytes lib(sound.bytes.begin(), sound.bytes.end() - 5);  // the last record cut
  PutHeader(&lib, HeaderOf(BuildLibrary({sound.frames.begin(), sound.frames.begin() + 200})));
  CapRecovery found;
  CapRecover(MemoryReadAt, &lib, static_cast<uint32_t>(lib.size()), &found);
  EXPECT_EQ(kRecords - 1, found.records.size());
  ASSERT_EQ(1u, found.stretches.size());
  EXPECT_TRUE(found.stretches[0].uncounted);
  EXPECT_EQ(lib.size(), found.stretches[0].to);
  EXPECT_TRUE(found.nothing_lost);
}

// The repaired layout: the kept records renumbered from 1 and linked back to back from 28,
// with the damaged library's creation fields.
TEST(CapRecover, LayoutRenumbersAndRelinks) {
  const Library &sound = Sound();
  Bytes damaged = sound.bytes;
  ZeroHeader()(&damaged, sound.records[9]);
  CapRecovery found;
  CapRecover(MemoryReadAt, &damaged, static_cast<uint32_t>(damaged.size()), &found);
  std::vector<CapRecordHeader> headers;
  CapLibHeader h = CapRecoveredLayout(found, &headers);
  ASSERT_EQ(kRecords - 1, headers.size());
  std::vector<Frame> kept = sound.frames;
  kept.erase(kept.begin() + 9);
  const Bytes expected = BuildLibrary(kept);
  EXPECT_EQ(HeaderOf(expected).end_offset, h.end_offset);
  EXPECT_EQ(kRecords - 1, h.record_count);
  EXPECT_EQ(HeaderOf(expected).last_offset, h.last_offset);
  EXPECT_EQ(HeaderOf(sound.bytes).created_minute, h.created_minute);
  auto records = StoredRecords(expected);
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(records[i].header.record_no, headers[i].record_no);
    EXPECT_EQ(records[i].header.prev_offset, headers[i].prev_offset);
    EXPECT_EQ(records[i].header.next_offset, headers[i].next_offset);
  }
}

namespace {

struct CountedFile {
  const Bytes *file;
  uint64_t bytes_read;
};

uint32_t CountingReadAt(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n) {
  auto *c = static_cast<CountedFile *>(ctx);
  uint32_t got = MemoryReadAt(const_cast<Bytes *>(c->file), offset, buf, n);
  c->bytes_read += got;
  return got;
}

}  // namespace

// A file made of record headers that each check out where they lie but whose far end is not
// followed by a record: the scan tries each, and must still read the file about once, not a
// window's worth for every try (a crafted file would otherwise keep a reader busy for hours).
TEST(CapRecover, HeadersPointingFarAheadAreCheckedWithoutRereading) {
  constexpr uint32_t kSize = 3u << 20, kJpeg = 2u << 20, kTries = 400, kApart = 40;
  Bytes lib(kSize, 0);
  PutHeader(&lib, CapHeaderEmpty(2024, 7, 3, 10, 15));
  for (uint32_t k = 0; k < kTries; ++k) {
    const uint32_t at = kCapFirstOffset + k * kApart;
    CapRecordHeader r{};
    r.record_no = 1;
    r.prev_offset = kCapFirstOffset;
    r.jpeg_size = kJpeg;
    r.next_offset = at + kCapRecordHeaderSize + kJpeg;
    PutRecord(&lib, at, r);
    lib[at + kCapRecordHeaderSize] = 0xFF;
    lib[at + kCapRecordHeaderSize + 1] = 0xD8;
  }
  CountedFile counted{&lib, 0};
  CapRecovery found;
  CapRecover(CountingReadAt, &counted, kSize, &found);
  EXPECT_TRUE(found.records.empty());
  EXPECT_LE(counted.bytes_read, 4ull * kSize);
}
