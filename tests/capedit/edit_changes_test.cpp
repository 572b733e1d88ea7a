// Inserting, replacing and deleting: the links and offsets in the index and the working copy,
// the results, and the BMP files that cannot be used.
#include <gtest/gtest.h>

#include <cstring>

#include "capedit/edit_state.h"
#include "edit_fixtures.h"

using namespace edit_test;
using caplib_test::BuildLibrary;
using caplib_test::FakeJpeg;
using caplib_test::Frame;
using test_support::read_file;

namespace {

// Records A, B, C of 100, 200 and 300 JPEG bytes lie at 28, 164 and 400; the copy ends at 736.
constexpr uint32_t kA = 28, kB = 164, kC = 400, kEnd = 736;

std::vector<Frame> Abc() {
  return {Frame{"2024/07/03 10:00:01", FakeJpeg(100, 1)}, Frame{"2024/07/03 10:00:02", FakeJpeg(200, 2)},
          Frame{"2024/07/03 10:00:03", FakeJpeg(300, 3)}};
}

std::vector<uint32_t> Locations() {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < EditCount(edit_state); ++i) out.push_back(EditLocation(edit_state, i));
  return out;
}

void ExpectNumbered() {
  EXPECT_EQ(static_cast<uint32_t>(EditCount(edit_state)), edit_state.header.record_count);
  for (int32_t i = 0; i < EditCount(edit_state); ++i) EXPECT_EQ(static_cast<uint32_t>(i) + 1, EditField(edit_state, i, kCapRecordNoAt));
}

class EditChanges : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    ASSERT_EQ(0, OpenFrames(Abc()));
    bmp_ = SmallBmp(32, 24, 7);
    jpeg_ = JpegOfBmp(bmp_);
    ASSERT_FALSE(jpeg_.empty());
    bmp_path_ = WriteBmp(bmp_);
  }
  uint32_t n() const { return static_cast<uint32_t>(jpeg_.size()); }
  Bytes bmp_, jpeg_;
  std::string bmp_path_;
};

TEST_F(EditChanges, InsertLinksTheNewRecordAtTheEndOfTheCopy) {
  const struct {
    int32_t position, mode;
    std::vector<uint32_t> locations;  // of the entries after the insertion
    uint32_t new_number;
  } cases[] = {
      {1, 0, {kEnd, kA, kB, kC}, 1},  // before 1: N A B C
      {3, 0, {kA, kB, kEnd, kC}, 3},  // before 3: A B N C
      {1, 1, {kA, kEnd, kB, kC}, 2},  // after 1: A N B C
      {3, 1, {kA, kB, kC, kEnd}, 4},  // after 3: A B C N
      {2, 2, {kA, kB, kEnd, kC}, 3},  // modes 2 and 7 insert after too
      {2, 7, {kA, kB, kEnd, kC}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " mode " << c.mode);
    CapEditClose();
    ASSERT_EQ(0, OpenFrames(Abc()));
    ASSERT_EQ(0, CapEditAddJpgRec(c.position, bmp_path_.c_str(), c.mode));
    EXPECT_EQ(c.locations, Locations());
    ExpectNumbered();
    EXPECT_EQ(4u, edit_state.header.record_count);
    EXPECT_EQ(kEnd + 36 + n(), edit_state.header.end_offset);
    const int32_t j = static_cast<int32_t>(c.new_number) - 1;
    EXPECT_EQ(0u, EditField(edit_state, j, kCapPrevOffsetAt));
    EXPECT_EQ(std::string(20, ' '), std::string(reinterpret_cast<const char *>(EditEntry(edit_state, j)) + 16, 20));
    // The header written at L is the new entry's image, carrying its new number.
    Bytes work = read_file(WorkPath());
    ASSERT_EQ(kEnd + 36 + n(), work.size());
    EXPECT_EQ(0, std::memcmp(work.data() + kEnd, EditEntry(edit_state, j), 36));
    EXPECT_EQ(c.new_number, caplib_test::RecordAt(work, kEnd).record_no);
    EXPECT_EQ(0, std::memcmp(work.data() + kEnd + 36, jpeg_.data(), n()));
    CapEditRecInfo info{};
    ASSERT_EQ(0, CapEditGetRecInf(static_cast<int32_t>(c.new_number), &info));
    EXPECT_EQ(static_cast<int32_t>(n()), info.jpeg_size);
    EXPECT_EQ(0, info.year + info.month + info.day + info.hour + info.minute + info.second);
  }
}

TEST_F(EditChanges, BadPositionsAreRefusedWithoutReadingTheBmp) {
  for (int32_t mode : {0, 1}) {
    for (int32_t position : {0, 4, -3}) {
      EXPECT_EQ(1, CapEditAddJpgRec(position, "no such file.bmp", mode));
    }
  }
  EXPECT_EQ(1, CapEditSetJpgRec(0, "no such file.bmp"));
  EXPECT_EQ(1, CapEditSetJpgRec(4, "no such file.bmp"));
  EXPECT_EQ(1, CapEditDelJpgRec(0));
  EXPECT_EQ(1, CapEditDelJpgRec(4));
  EXPECT_EQ((std::vector<uint32_t>{kA, kB, kC}), Locations());
  EXPECT_EQ(kEnd, edit_state.header.end_offset);
}

TEST_F(EditChanges, StartAfreshLeavesTheNewRecordAloneAt28) {
  for (int32_t position : {0, 2, 99}) {
    ASSERT_EQ(0, CapEditAddJpgRec(position, bmp_path_.c_str(), 3));
    EXPECT_EQ(1, CapEditGetInf());
    EXPECT_EQ(std::vector<uint32_t>{28}, Locations());
    EXPECT_EQ(64 + n(), edit_state.header.end_offset);
    EXPECT_EQ(28u, EditField(edit_state, 0, kCapPrevOffsetAt));
    EXPECT_EQ(64 + n(), EditField(edit_state, 0, kCapNextOffsetAt));
  }
  auto saved = FramesOf(Save());
  ASSERT_EQ(1u, saved.size());
  EXPECT_EQ(jpeg_, saved[0].jpeg);
  EXPECT_EQ(std::string(20, ' '), saved[0].stamp);
}

TEST_F(EditChanges, EmptyLibraryTakesRecordsOnlyByStartingAfresh) {
  CapEditClose();
  ASSERT_EQ(0, OpenFrames({}));
  EXPECT_EQ(1, CapEditAddJpgRec(1, bmp_path_.c_str(), 0));
  EXPECT_EQ(1, CapEditAddJpgRec(0, bmp_path_.c_str(), 1));
  ASSERT_EQ(0, CapEditAddJpgRec(0, bmp_path_.c_str(), 3));
  EXPECT_EQ(1, CapEditGetInf());
  EXPECT_EQ(64 + n(), edit_state.header.end_offset);
}

TEST_F(EditChanges, ReplaceRelinksOnlyThePlaceOfTheRecord) {
  ASSERT_EQ(0, CapEditSetDateInf(2, "kept stamp"));
  ASSERT_EQ(0, CapEditSetJpgRec(2, bmp_path_.c_str()));
  EXPECT_EQ((std::vector<uint32_t>{kA, kEnd, kC}), Locations());
  EXPECT_EQ(2u, EditField(edit_state, 1, kCapRecordNoAt));
  EXPECT_EQ(kC, EditField(edit_state, 1, kCapNextOffsetAt));
  EXPECT_EQ(n(), EditField(edit_state, 1, kCapJpegSizeAt));
  EXPECT_EQ(3u, edit_state.header.record_count);
  ASSERT_EQ(0, CapEditSetJpgRec(1, bmp_path_.c_str()));
  EXPECT_EQ(kEnd + 36 + n(), edit_state.header.first_offset);
  auto saved = FramesOf(Save());
  ASSERT_EQ(3u, saved.size());
  EXPECT_EQ(jpeg_, saved[0].jpeg);
  EXPECT_EQ(jpeg_, saved[1].jpeg);
  EXPECT_EQ(BlankPadded("kept stamp"), saved[1].stamp);
  EXPECT_EQ(Abc()[2].jpeg, saved[2].jpeg);
}

TEST_F(EditChanges, DeleteRelinksAndRenumbers) {
  const struct {
    std::vector<int32_t> deletes;
    std::vector<uint32_t> locations;
    uint32_t first_offset;
  } cases[] = {
      {{1}, {kB, kC}, kB},
      {{3}, {kA, kB}, kA},
      {{2}, {kA, kC}, kA},
      {{1, 1, 1}, {}, 28},
  };
  for (const auto &c : cases) {
    CapEditClose();
    ASSERT_EQ(0, OpenFrames(Abc()));
    for (int32_t p : c.deletes) ASSERT_EQ(0, CapEditDelJpgRec(p));
    EXPECT_EQ(c.locations, Locations());
    EXPECT_EQ(c.first_offset, edit_state.header.first_offset);
    EXPECT_EQ(kEnd, edit_state.header.end_offset);
    ExpectNumbered();
  }
  // Deleting the last position hands its link to the new last entry.
  CapEditClose();
  ASSERT_EQ(0, OpenFrames(Abc()));
  ASSERT_EQ(0, CapEditDelJpgRec(3));
  EXPECT_EQ(kEnd, EditField(edit_state, 1, kCapNextOffsetAt));
  // After the only record goes, starting afresh writes at 28 again.
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  EXPECT_EQ(0, CapEditGetInf());
  ASSERT_EQ(0, CapEditAddJpgRec(0, bmp_path_.c_str(), 3));
  EXPECT_EQ(std::vector<uint32_t>{28}, Locations());
}

TEST_F(EditChanges, UnusableBmpFilesLeaveTheEditUnchanged) {
  Bytes good = bmp_;
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    Bytes b = good;
    std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return b;
  };
  auto size_field = [&](uint32_t v) { return with(2, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  Bytes cut = good;
  cut.resize(good.size() - 10);
  Bytes bad_bits = with(28, {13, 0});  // a bit count the encoder refuses
  const struct {
    const char *what;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"shorter than its file header", Bytes(good.begin(), good.begin() + 10)},
      {"not BM", with(0, {'B', 'A'})},
      {"bfSize below 54", size_field(40)},
      {"bfSize above 1,500,000", size_field(1500001)},
      {"shorter than bfSize", cut},
      {"refused by the encoder", bad_bits},
  };
  const uint8_t *index = edit_state.index;
  std::vector<uint8_t> before(index, index + 4 + 3 * 36);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = WriteBmp(c.file);
    EXPECT_EQ(4, CapEditAddJpgRec(1, path.c_str(), 0));
    EXPECT_EQ(4, CapEditAddJpgRec(1, path.c_str(), 3));
    EXPECT_EQ(4, CapEditSetJpgRec(1, path.c_str()));
    EXPECT_EQ(before, std::vector<uint8_t>(index, index + before.size()));
    EXPECT_EQ(kEnd, edit_state.header.end_offset);
    EXPECT_EQ(kA, edit_state.header.first_offset);
  }
  EXPECT_EQ(4, CapEditAddJpgRec(1, dir_.file("missing.bmp").c_str(), 1));
  EXPECT_EQ(kEnd, read_file(WorkPath()).size());
}

TEST_F(EditChanges, FullIndexRefusesAnInsertionAndChangesNothing) {
  EditSetCount(&edit_state, kEditMaxEntries);  // as if the open had filled it
  edit_state.header.record_count = kEditMaxEntries;
  EXPECT_EQ(1, CapEditAddJpgRec(1, bmp_path_.c_str(), 0));
  EXPECT_EQ(1, CapEditAddJpgRec(kEditMaxEntries, bmp_path_.c_str(), 1));
  EXPECT_EQ(kEditMaxEntries, CapEditGetInf());
  EXPECT_EQ(kEnd, edit_state.header.end_offset);
  EXPECT_EQ(0, CapEditDelJpgRec(kEditMaxEntries));
  EXPECT_EQ(0, CapEditAddJpgRec(1, bmp_path_.c_str(), 0));
  EXPECT_EQ(kEditMaxEntries, CapEditGetInf());
}

// The issue this guards: a save that stopped at the first missing record returned 0, so a
// host saving over its library lost every record past it without a word.
TEST_F(EditChanges, SaveAfterAFailedOpenFailsUntilTheMissingRecordsAreDeleted) {
  CapEditClose();
  Bytes cut = BuildLibrary(Abc());
  cut.resize(kC + 36 + 10);  // C's JPEG bytes are cut
  ASSERT_EQ(1, OpenLibrary(cut));
  EXPECT_EQ(3, CapEditGetInf());
  EXPECT_EQ(5, CapEditBmpDsp(3, nullptr));  // its header was read, its bytes are not in the copy
  CapEditClose();
  Bytes headers_missing = BuildLibrary(Abc());
  CapLibHeader h = caplib_test::HeaderOf(headers_missing);
  h.record_count = 6;
  caplib_test::PutHeader(&headers_missing, h);
  ASSERT_EQ(1, OpenLibrary(headers_missing));
  EXPECT_EQ(6, CapEditGetInf());
  // Saving over another library leaves it as it was.
  const Bytes other = BuildLibrary(caplib_test::SomeFrames(2, 300));
  ASSERT_TRUE(test_support::write_file(dir_.file("other.cap"), other));
  EXPECT_EQ(5, CapEditSave(dir_.path().c_str(), "other.cap"));
  EXPECT_EQ(other, read_file(dir_.file("other.cap")));
  int32_t result = -1;
  EXPECT_TRUE(Save(&result).empty());
  EXPECT_EQ(5, result);
  // An insertion after the missing entries does not make them whole.
  ASSERT_EQ(0, CapEditAddJpgRec(6, bmp_path_.c_str(), 1));
  Save(&result);
  EXPECT_EQ(5, result);
  // Deleting the missing entries makes the rest whole again.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, CapEditDelJpgRec(4));
  auto whole = FramesOf(Save());
  ASSERT_EQ(4u, whole.size());
  EXPECT_EQ(jpeg_, whole[3].jpeg);
}

}  // namespace
