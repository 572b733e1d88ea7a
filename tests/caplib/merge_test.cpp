// Library merge, CapLibAdd.
#include <gtest/gtest.h>

#include "capsupport.h"
#include "caplib_fixtures.h"
#include "test_support.h"

using namespace caplib_test;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

// Most tests write a source and a destination into one scratch folder, merge them through Add and
// read the destination back.
class Merge : public ::testing::Test {
 protected:
  ScratchDir dir;
  void Put(const char *name, const Bytes &bytes) { ASSERT_TRUE(write_file(dir.file(name), bytes)); }
  Bytes Get(const char *name) { return read_file(dir.file(name)); }
  // Passes on CapLibAdd's result: 0 for a merge carried out, 1 to 4 for a refusal.
  int32_t Add(const char *source, const char *dest) {
    return CapLibAdd(dir.path().c_str(), source, dir.path().c_str(), dest);
  }
};

// The destination holds first's records followed by second's, each whole and linked.
void ExpectJoined(const Bytes &dest, const std::vector<Frame> &first, const std::vector<Frame> &second) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(Verifies(dest));
  EXPECT_EQ(0u, dest.size() - HeaderOf(dest).end_offset);
  auto recs = StoredRecords(dest);
  ASSERT_EQ(first.size() + second.size(), recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    // Indexes past the first list continue in the second: with five and two frames, record 5 is
    // compared with second[0].
    const Frame &f = i < first.size() ? first[i] : second[i - first.size()];
    EXPECT_EQ(f.jpeg, recs[i].jpeg) << i;
    // Only as many characters as the frame's own stamp has are compared, so a short one such as
    // "one" need not fill the stored field.
    EXPECT_EQ(f.stamp, Stamp20(recs[i].header).substr(0, f.stamp.size())) << i;
    // Numbers count from 1 across the join, whatever the records were numbered in the source.
    EXPECT_EQ(i + 1, recs[i].header.record_no);
  }
}

}  // namespace

TEST_F(Merge, ThreeRecordsIntoAnEmptyLibrary) {
  auto frames = SomeFrames(3);
  Put("src.cap", BuildLibrary(frames));
  Put("dst.cap", BuildLibrary({}, 2023, 1, 2, 3, 4));
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  Bytes dest = Get("dst.cap");
  ExpectJoined(dest, {}, frames);
  auto recs = StoredRecords(dest);
  // The first record has no predecessor and holds 28, its own offset; the second holds 28 too,
  // because that is where the first one starts.
  EXPECT_EQ(28u, recs[0].header.prev_offset);
  EXPECT_EQ(28u, recs[1].header.prev_offset);
  EXPECT_EQ(recs[1].offset, recs[2].header.prev_offset);
  EXPECT_EQ(recs[2].offset, HeaderOf(dest).last_offset);
  EXPECT_EQ(2023, HeaderOf(dest).created_year);  // the destination's creation fields stay
  EXPECT_EQ(4, HeaderOf(dest).created_minute);
  EXPECT_EQ(BuildLibrary(frames), Get("src.cap"));
}

TEST_F(Merge, TwoRecordsAfterFive) {
  auto five = SomeFrames(5, 80, 1), two = SomeFrames(2, 90, 2);
  Put("src.cap", BuildLibrary(two));
  Put("dst.cap", BuildLibrary(five));
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  Bytes dest = Get("dst.cap");
  ExpectJoined(dest, five, two);
  auto recs = StoredRecords(dest);
  EXPECT_EQ(6u, recs[5].header.record_no);
  // The first merged record must link back to the destination's old last record, not to an offset
  // taken from the source.
  EXPECT_EQ(recs[4].offset, recs[5].header.prev_offset);
}

// An empty source counts as success, and not even the destination's header may differ afterwards.
TEST_F(Merge, EmptySourceLeavesTheDestination) {
  Put("src.cap", BuildLibrary({}));
  Bytes dest = BuildLibrary(SomeFrames(2));
  Put("dst.cap", dest);
  EXPECT_EQ(0, Add("src.cap", "dst.cap"));
  EXPECT_EQ(dest, Get("dst.cap"));
}

TEST_F(Merge, SourceClaimingMoreRecordsThanItHolds) {
  auto frames = SomeFrames(4);
  Bytes src = BuildLibrary(frames);
  src.resize(src.size() - 10);  // the fourth record cut
  CapLibHeader h = HeaderOf(src);
  // The count says nine while three records are whole. The end offset is left as it was for the
  // uncut file, so it now points past the source's last byte. The merge must stop at the cut
  // record, still return 0 and count only the three it copied.
  h.record_count = 9;
  PutHeader(&src, h);
  Put("src.cap", src);
  Put("dst.cap", BuildLibrary({}));
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  frames.pop_back();
  ExpectJoined(Get("dst.cap"), {}, frames);
}

TEST_F(Merge, SourceRecordLargerThanTheFrameBufferEndsTheCopy) {
  // The second record is one byte too large for the buffer. It ends the copy instead of being
  // skipped, so the third stays out although it would fit, and the result is still 0.
  std::vector<Frame> frames = {{"one", FakeJpeg(100, 1)}, {"two", FakeJpeg(kCapFrameBufferSize + 1, 2)},
                               {"three", FakeJpeg(100, 3)}};
  Put("src.cap", BuildLibrary(frames));
  Put("dst.cap", BuildLibrary({}));
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  ExpectJoined(Get("dst.cap"), {}, {frames[0]});
}

// More records than the frame buffer holds at once, and one that fills it exactly.
TEST_F(Merge, SourceLargerThanTheFrameBuffer) {
  std::vector<Frame> frames = SomeFrames(6, 300000, 3);
  // Placed in the middle, so that records have to be copied correctly both before and after the
  // one that fills the buffer.
  frames.insert(frames.begin() + 3, Frame{"full", FakeJpeg(kCapFrameBufferSize, 9)});
  auto old = SomeFrames(2, 1000, 4);
  Put("src.cap", BuildLibrary(frames));
  Put("dst.cap", BuildLibrary(old));
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  ExpectJoined(Get("dst.cap"), old, frames);
}

TEST_F(Merge, DestinationWithTrailingBytesIsAppendedAtItsEnd) {
  auto first = SomeFrames(2, 50, 1), second = SomeFrames(2, 60, 2);
  Bytes dest = BuildLibrary(first);
  // The header is not changed, so its end offset still points in front of these bytes. They must
  // neither block the merge nor be counted: two old and two new records make four.
  dest.insert(dest.end(), 50, 0x44);  // an append cut short
  Put("dst.cap", dest);
  Put("src.cap", BuildLibrary(second));
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  Bytes after = Get("dst.cap");
  EXPECT_TRUE(Verifies(after));
  EXPECT_EQ(4u, StoredRecords(after).size());
}

// Results 1 to 4: neither file changes, and no file is made.
TEST_F(Merge, RefusalsChangeNothing) {
  const Bytes lib = BuildLibrary(SomeFrames(2));
  const Bytes jpeg = FakeJpeg(500, 1);
  // Three copies of a sound library, each given one bad header field. The header is read again
  // from the original before each change, so that no copy inherits the fault of the one before.
  Bytes first_at_30 = lib, end_below = lib, end_beyond = lib;
  CapLibHeader h = HeaderOf(lib);
  h.first_offset = 30, PutHeader(&first_at_30, h);
  // Offset 20 would lie inside the header itself.
  h = HeaderOf(lib), h.end_offset = 20, PutHeader(&end_below, h);
  // One past the file's length is the smallest value that must be refused; the length itself is
  // the normal end.
  h = HeaderOf(lib), h.end_offset = static_cast<uint32_t>(lib.size()) + 1, PutHeader(&end_beyond, h);
  const struct {
    const char *what;
    Bytes source;  // empty with absent: no file
    bool source_absent;
    Bytes dest;
    bool dest_absent;
    int32_t result;
  } cases[] = {
      {"missing source", {}, true, lib, false, 1},
      {"source shorter than a header", Bytes(27, 'J'), false, lib, false, 2},
      {"missing destination", lib, false, {}, true, 3},
      {"destination shorter than a header", lib, false, Bytes(20, 'J'), false, 4},
      {"destination is a JPEG", lib, false, jpeg, false, 4},
      {"destination's first record not at 28", lib, false, first_at_30, false, 4},
      {"destination's end below 28", lib, false, end_below, false, 4},
      {"destination's end past its length", lib, false, end_beyond, false, 4},
  };
  // Each case gets its own folder, as a file left by an earlier case would spoil those that need
  // one to be absent.
  for (const auto &c : cases) {
    ScratchDir d;
    if (!c.source_absent) {
      ASSERT_TRUE(write_file(d.file("s.cap"), c.source));
    }
    if (!c.dest_absent) {
      ASSERT_TRUE(write_file(d.file("d.cap"), c.dest));
    }
    // 1 and 3 stand for a missing source and a missing destination, 2 and 4 for one that is there
    // but unusable.
    EXPECT_EQ(c.result, CapLibAdd(d.path().c_str(), "s.cap", d.path().c_str(), "d.cap")) << c.what;
    EXPECT_EQ(!c.source_absent, test_support::file_exists(d.file("s.cap"))) << c.what;
    EXPECT_EQ(!c.dest_absent, test_support::file_exists(d.file("d.cap"))) << c.what;
    if (!c.source_absent) {
      EXPECT_EQ(c.source, read_file(d.file("s.cap"))) << c.what;
    }
    if (!c.dest_absent) {
      EXPECT_EQ(c.dest, read_file(d.file("d.cap"))) << c.what;
    }
  }
}

// Merging a library into itself gives 3, the same result as a missing destination. The second call
// spells the folder with a trailing backslash, and the file must still be recognised as the same.
TEST_F(Merge, SameFileAsSourceAndDestination) {
  const Bytes lib = BuildLibrary(SomeFrames(3));
  Put("one.cap", lib);
  EXPECT_EQ(3, Add("one.cap", "one.cap"));
  std::string with_slash = dir.path() + "\\";
  EXPECT_EQ(3, CapLibAdd(dir.path().c_str(), "one.cap", with_slash.c_str(), "one.cap"));
  EXPECT_EQ(lib, Get("one.cap"));
}

TEST_F(Merge, VersionIsNotTested) {
  Bytes src = BuildLibrary(SomeFrames(2));
  CapLibHeader h = HeaderOf(src);
  // Source and destination get different versions; the merge goes through, and the destination
  // keeps its own 7 instead of taking over the source's 2.
  h.version = 2;
  PutHeader(&src, h);
  Put("src.cap", src);
  Bytes dst = BuildLibrary({});
  h = HeaderOf(dst), h.version = 7, PutHeader(&dst, h);
  Put("dst.cap", dst);
  ASSERT_EQ(0, Add("src.cap", "dst.cap"));
  EXPECT_EQ(7, HeaderOf(Get("dst.cap")).version);
  EXPECT_EQ(2u, HeaderOf(Get("dst.cap")).record_count);
}

TEST_F(Merge, PathsThatDoNotFitAreRefused) {
  Put("src.cap", BuildLibrary(SomeFrames(1)));
  Put("dst.cap", BuildLibrary({}));
  // At 1100 characters the name is too long whatever the folder. The result depends on the side it
  // is on: 1 for the source, 3 for the destination, as if that file were missing.
  std::string long_name(1100, 'n');
  EXPECT_EQ(1, CapLibAdd(dir.path().c_str(), long_name.c_str(), dir.path().c_str(), "dst.cap"));
  EXPECT_EQ(3, CapLibAdd(dir.path().c_str(), "src.cap", dir.path().c_str(), long_name.c_str()));
  EXPECT_EQ(0u, HeaderOf(Get("dst.cap")).record_count);
}
