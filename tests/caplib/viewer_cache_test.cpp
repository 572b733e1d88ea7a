// The viewer remembers where records lie; a library changed between two shows (appended to,
// replaced, cut, edited in place) must still show exactly what the walk along its links finds.
// Each case browses a library (which the viewer then knows), changes the file under the same
// name and browses it again, every show checked against a plain walk over the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "caplib/viewer.h"
#include "caplib_fixtures.h"
#include "capsupport.h"
#include "draw_fixtures.h"
#include "test_support.h"

using caplib_test::Bytes;
using caplib_test::Frame;
using caplib_test::RecordAt;

namespace {

// Where the walk along the links finds record n whole (its header's offset), or -1: start at
// first_offset, follow next_offset until a header numbered n - 1, then the header there must be
// numbered n; at most as many steps as the file has room for headers.
int64_t Walk(const Bytes &f, uint32_t n) {
  if (f.size() < kCapHeaderSize) return -1;
  CapLibHeader h = caplib_test::HeaderOf(f);
  if (n == 0 || n > h.record_count) return -1;
  auto whole = [&](uint64_t at) { return at + kCapRecordHeaderSize <= f.size(); };
  uint64_t at = h.first_offset;
  uint32_t steps = std::min<uint32_t>(h.record_count, static_cast<uint32_t>(f.size() / kCapRecordHeaderSize));
  if (n > 1) {
    bool reached = false;
    for (uint32_t s = 0; s < steps && !reached; ++s) {
      if (!whole(at)) return -1;
      CapRecordHeader r = RecordAt(f, static_cast<uint32_t>(at));
      at = r.next_offset;
      reached = r.record_no == n - 1;
    }
    if (!reached) return -1;
  }
  if (!whole(at)) return -1;
  CapRecordHeader r = RecordAt(f, static_cast<uint32_t>(at));
  if (r.record_no != n || r.jpeg_size > kViewerBufferSize || at + kCapRecordHeaderSize + r.jpeg_size > f.size()) return -1;
  return static_cast<int64_t>(at);
}

class ViewerCache : public ::testing::Test {
 protected:
  void SetUp() override {
    panes_[0] = gui_test::make_window(32, 24);
    panes_[1] = gui_test::make_window(32, 24);
    text_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    Dll_Start_Rtn();
    ASSERT_EQ(JpgDispInit(panes_[0], panes_[1]), 1);
  }
  void TearDown() override {
    Dll_End_Rtn();
    for (HWND w : {panes_[0], panes_[1], text_}) DestroyWindow(w);
    gui_test::pump();
  }
  void Put(const Bytes &bytes) {
    file_ = bytes;
    ASSERT_TRUE(draw_test::WriteFile(dir_.file("lib.cap"), bytes));
  }
  // Shows record n and checks it against the walk: the result, and after 1 the JPEG bytes read
  // and the time stamp shown.
  void Check(uint32_t n) {
    SCOPED_TRACE("record " + std::to_string(n));
    SetWindowTextA(text_, "-");
    int64_t found = Walk(file_, n);
    int32_t r = DspJpgLib(static_cast<int32_t>(n % 2), dir_.path().c_str(), "lib.cap", static_cast<int32_t>(n), text_);
    ASSERT_EQ(r, found >= 0 ? 1 : 0);
    char text[32];
    GetWindowTextA(text_, text, sizeof text);
    if (found < 0) {
      EXPECT_STREQ(text, "-");
      return;
    }
    uint32_t at = static_cast<uint32_t>(found);
    CapRecordHeader h = RecordAt(file_, at);
    ASSERT_EQ(viewer_state.jpeg_size, h.jpeg_size);
    EXPECT_EQ(0, std::memcmp(viewer_state.jpeg_buffer, file_.data() + at + kCapRecordHeaderSize, h.jpeg_size));
    char expected[kCapTimeStampSize + 1];
    CapTimeStampText(h.time_stamp, expected);
    EXPECT_STREQ(text, expected);
  }
  // The ways an operator browses: deep first, one by one down and up, jumps.
  void Browse(uint32_t count) {
    for (uint32_t n : {count, count + 1, 1u, 2u}) Check(n);
    for (uint32_t n = count; n >= 1 && n + 12 > count; --n) Check(n);
    for (uint32_t n = count / 2; n < count / 2 + 12; ++n) Check(n);
    for (uint32_t k = 1; k <= 25; ++k) Check(1 + (k * 37) % (count + 2));
  }
  HWND panes_[2];
  HWND text_;
  Bytes file_;
  test_support::ScratchDir dir_;
};

std::vector<Frame> Frames(uint32_t count, uint32_t seed) { return caplib_test::SomeFrames(count, 60, seed); }

CapRecordHeader &&Edited(CapRecordHeader &&r, const std::function<void(CapRecordHeader &)> &edit) {
  edit(r);
  return std::move(r);
}

// Record n's header offset in a well-formed library.
uint32_t OffsetOf(const Bytes &f, uint32_t n) {
  uint32_t at = kCapFirstOffset;
  for (uint32_t k = 1; k < n; ++k) at = RecordAt(f, at).next_offset;
  return at;
}

struct Change {
  const char *what;
  std::function<Bytes(const std::vector<Frame> &frames, const Bytes &before)> make;
};

const Change kChanges[] = {
    {"appended", [](const std::vector<Frame> &fr, const Bytes &) {
       std::vector<Frame> more = fr;
       for (const Frame &f : Frames(9, 7)) more.push_back(f);
       return caplib_test::BuildLibrary(more);
     }},
    {"replaced by another library", [](const std::vector<Frame> &, const Bytes &) {
       return caplib_test::BuildLibrary(caplib_test::SomeFrames(40, 90, 3), 2025, 1, 2, 3, 4);
     }},
    {"replaced, same header and size, two records' sizes swapped", [](const std::vector<Frame> &fr, const Bytes &) {
       std::vector<Frame> swapped = fr;
       std::swap(swapped[7].jpeg, swapped[8].jpeg);  // records 8 and 9: record 9's offset moves
       std::swap(swapped[16].jpeg, swapped[24].jpeg);
       return caplib_test::BuildLibrary(swapped);
     }},
    {"replaced, same creation time, a record inserted first", [](const std::vector<Frame> &fr, const Bytes &) {
       std::vector<Frame> more = fr;
       more.insert(more.begin(), Frame{"2024/07/03 09:00:00", caplib_test::FakeJpeg(67, 5)});
       return caplib_test::BuildLibrary(more);
     }},
    {"replaced, same creation time, the first record deleted", [](const std::vector<Frame> &fr, const Bytes &) {
       return caplib_test::BuildLibrary(std::vector<Frame>(fr.begin() + 1, fr.end()));
     }},
    {"edited: a record grown, so every later one moves and the header still only grows",
     [](const std::vector<Frame> &fr, const Bytes &) {
       std::vector<Frame> edited = fr;
       edited[11].jpeg = caplib_test::FakeJpeg(500, 11);
       return caplib_test::BuildLibrary(edited);
     }},
    {"cut inside record 30, header unchanged", [](const std::vector<Frame> &, const Bytes &b) {
       return Bytes(b.begin(), b.begin() + OffsetOf(b, 30) + 50);
     }},
    {"cut to 20 records, header rewritten", [](const std::vector<Frame> &fr, const Bytes &) {
       return caplib_test::BuildLibrary(std::vector<Frame>(fr.begin(), fr.begin() + 20));
     }},
    {"edited in place: a time stamp", [](const std::vector<Frame> &, const Bytes &b) {
       Bytes e = b;
       uint32_t at = OffsetOf(e, 17);
       caplib_test::PutRecord(&e, at, Edited(RecordAt(e, at), [](CapRecordHeader &r) { std::memset(r.time_stamp, 'Z', 20); }));
       return e;
     }},
    {"edited in place: a kept record renumbered", [](const std::vector<Frame> &, const Bytes &b) {
       Bytes e = b;
       uint32_t at = OffsetOf(e, 17);
       caplib_test::PutRecord(&e, at, Edited(RecordAt(e, at), [](CapRecordHeader &r) { r.record_no = 99; }));
       return e;
     }},
    {"edited in place: a link that skips a record", [](const std::vector<Frame> &, const Bytes &b) {
       Bytes e = b;
       uint32_t at = OffsetOf(e, 5);
       caplib_test::PutRecord(&e, at, Edited(RecordAt(e, at), [&](CapRecordHeader &r) { r.next_offset = OffsetOf(b, 7); }));
       return e;
     }},
    {"edited in place: the last record's link", [](const std::vector<Frame> &, const Bytes &b) {
       Bytes e = b;
       uint32_t at = OffsetOf(e, 40);
       caplib_test::PutRecord(&e, at, Edited(RecordAt(e, at), [](CapRecordHeader &r) { r.prev_offset = 28; }));
       return e;
     }},
    {"edited in place: record data overwritten with a copy of a record header", [](const std::vector<Frame> &, const Bytes &b) {
       // Record 9's header, written into record 8's data where record 9 lay before record 8
       // grew: the offset a show kept for record 9 now holds a header that claims to be it.
       std::vector<Frame> fr = Frames(40, 1);
       fr[7].jpeg = caplib_test::FakeJpeg(static_cast<uint32_t>(fr[7].jpeg.size()) + 200, 8);
       Bytes e = caplib_test::BuildLibrary(fr);
       uint32_t old9 = OffsetOf(b, 9);
       std::memcpy(e.data() + old9, b.data() + old9, kCapRecordHeaderSize);
       return e;
     }},
};

TEST_F(ViewerCache, ChangedLibrariesAreNeverShownWrongly) {
  std::vector<Frame> frames = Frames(40, 1);
  Bytes original = caplib_test::BuildLibrary(frames);
  for (const Change &c : kChanges) {
    SCOPED_TRACE(c.what);
    Bytes changed = c.make(frames, original);
    // The first show after the change goes to each kind of place the viewer keeps: offsets it
    // keeps every few records (1, 9, 17, ...), records next to them, the last one shown.
    for (uint32_t first : {9u, 10u, 17u, 18u, 39u, 40u, 41u}) {
      SCOPED_TRACE("first " + std::to_string(first));
      Put(original);
      Browse(40);
      Check(first - 1);
      Put(changed);
      Check(first);
      Browse(caplib_test::HeaderOf(file_).record_count);
    }
    // And back: the viewer knew the changed library now.
    Put(original);
    Browse(40);
  }
}

// Libraries that take turns in the viewer's memory, more of them than it keeps: each is shown
// right whichever was forgotten.
TEST_F(ViewerCache, ManyLibrariesInTurn) {
  std::vector<Bytes> libraries;
  for (uint32_t k = 0; k < 7; ++k) libraries.push_back(caplib_test::BuildLibrary(Frames(30 + k, k + 1)));
  for (uint32_t round = 0; round < 3; ++round)
    for (uint32_t k = 0; k < libraries.size(); ++k) {
      SCOPED_TRACE(k);
      Put(libraries[(k * 3 + round) % libraries.size()]);
      for (uint32_t n : {30u, 29u, 31u, 2u, 17u}) Check(n);
    }
}

// A library that grows past what the viewer's table of offsets covers at first (it keeps
// fewer offsets, further apart) while it is being browsed, as a camera's current one does.
TEST_F(ViewerCache, LibraryThatGrowsPastTheTable) {
  std::vector<Frame> frames;
  for (uint32_t i = 1; i <= 150000; ++i) frames.push_back(Frame{std::to_string(i), Bytes{static_cast<uint8_t>(i)}});
  for (uint32_t count : {1000u, 60000u, 70000u, 150000u}) {
    SCOPED_TRACE(count);
    Put(caplib_test::BuildLibrary(std::vector<Frame>(frames.begin(), frames.begin() + count)));
    for (uint32_t n : {count, count - 1, count / 3, count / 3 + 1, 1u, 65537u % count + 1, 8193u, 8192u}) Check(n);
  }
}

}  // namespace
