// Saving: the saved library's layout, copies of unedited libraries, saving again and over the
// opened library.
#include <gtest/gtest.h>

#include <cstdio>

#include "caplib/hourly.h"
#include "edit_fixtures.h"
#include "win.h"

using namespace edit_test;
using caplib_test::BuildLibrary;
using caplib_test::FakeJpeg;
using caplib_test::Frame;
using caplib_test::HeaderOf;
using caplib_test::RecordAt;
using test_support::read_file;

namespace {

// Adds nothing to EditTest; the derived class gives the saving tests a suite name of their own.
class EditSave : public EditTest {};

// The three JPEG sizes differ, so an offset worked out from the wrong record's size would give a
// visibly wrong number.
TEST_F(EditSave, RecordsLieBackToBackWithRecomputedLinks) {
  std::vector<Frame> frames = {Frame{"a", FakeJpeg(100, 1)}, Frame{"b", FakeJpeg(200, 2)}, Frame{"c", FakeJpeg(300, 3)}};
  Bytes library = BuildLibrary(frames);
  library[28] = 9;  // a record_no that the save does not copy
  ASSERT_EQ(0, OpenLibrary(library));
  Bytes saved = Save();
  CapLibHeader h = HeaderOf(saved);
  EXPECT_EQ(736u, h.end_offset);
  EXPECT_EQ(3u, h.record_count);
  EXPECT_EQ(28u, h.first_offset);
  EXPECT_EQ(400u, h.last_offset);
  EXPECT_EQ(736u, saved.size());
  // Each record takes 36 header bytes plus its JPEG: 28 + 136 = 164, 164 + 236 = 400, 400 + 336 =
  // 736. The ends of the chain do not use zero: the first record's prev_offset is its own offset,
  // and the last one's next_offset is end_offset.
  const uint32_t offsets[] = {28, 164, 400}, prev[] = {28, 28, 164}, next[] = {164, 400, 736};
  for (int k = 0; k < 3; ++k) {
    CapRecordHeader r = RecordAt(saved, offsets[k]);
    EXPECT_EQ(static_cast<uint32_t>(k) + 1, r.record_no);
    EXPECT_EQ(prev[k], r.prev_offset);
    EXPECT_EQ(next[k], r.next_offset);
    EXPECT_EQ(frames[k].jpeg.size(), r.jpeg_size);
  }
  EXPECT_TRUE(caplib_test::Verifies(saved));
}

// Reaches an empty save in two ways: by opening a library that has no records, and by deleting
// every record of one that had three.
TEST_F(EditSave, EmptyEditSavesAnEmptyLibraryWithTheOpenedHeadersFields) {
  Bytes library = BuildLibrary({}, 2023, 12, 31, 23, 59);
  CapLibHeader h = HeaderOf(library);
  // Values unlike the builder's show that the save carries these fields over from the opened
  // header instead of writing fresh defaults.
  h.version = 2;
  h.reserved = 0x1234;
  caplib_test::PutHeader(&library, h);
  ASSERT_EQ(0, OpenLibrary(library));
  EXPECT_EQ(library, Save());
  // The CapEdit calls take no handle, so the first edit is closed before the second library is
  // opened.
  CapEditClose();
  ASSERT_EQ(0, OpenFrames(caplib_test::SomeFrames(3)));
  // Records are renumbered after each deletion, so deleting number 1 three times removes all
  // three.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, CapEditDelJpgRec(1));
  Bytes empty = Save();
  ASSERT_EQ(28u, empty.size());
  CapLibHeader e = HeaderOf(empty);
  EXPECT_EQ(28u, e.end_offset);
  EXPECT_EQ(0u, e.record_count);
  // With no records, first_offset and last_offset both rest at 28, which is also the end of the
  // file.
  EXPECT_EQ(28u, e.first_offset);
  EXPECT_EQ(28u, e.last_offset);
  EXPECT_EQ(0x504Au, e.signature);
  // 2024 and minute 15 match BuildLibrary's default creation time, so the header keeps its date
  // even when its records are gone.
  EXPECT_EQ(2024, e.created_year);
  EXPECT_EQ(15, e.created_minute);
}

// Uses a library made by JpgLibAppend rather than by BuildLibrary, so the editor's layout is held
// against that of the production writer.
TEST_F(EditSave, UneditedLibraryOfTheHourlyWriterSavesByteForByte) {
  std::string folder = dir_.path();
  for (uint32_t k = 0; k < 5; ++k) {
    // Sizes run 1000, 1333, 1666, 1999, 2332, so the records start at offsets of mixed alignment.
    Bytes jpeg = FakeJpeg(1000 + 333 * k, k);
    // Success is 1 here, while the CapEdit calls in these tests return 0 for it.
    ASSERT_EQ(1, JpgLibAppend(folder.c_str(), 7, "2024/07/03 10:11:12", jpeg.data(), static_cast<uint32_t>(jpeg.size())));
  }
  Bytes library = read_file(dir_.file("CAPJPGLIB7.cap"));
  ASSERT_EQ(5u, HeaderOf(library).record_count);
  name_ = "CAPJPGLIB7.cap";
  ASSERT_EQ(0, CapEditOpen(folder.c_str(), name_.c_str()));
  Bytes first = Save();
  EXPECT_EQ(library, first);
  EXPECT_EQ(first, Save());  // saving twice gives the same file
}

// Saves twice onto the opened file, with more edits in between, to show that the edit does not
// depend on the file it was opened from staying the same.
TEST_F(EditSave, SavingOverTheOpenedLibraryReplacesItAndTheEditGoesOn) {
  auto frames = caplib_test::SomeFrames(3, 200);
  ASSERT_EQ(0, OpenFrames(frames));
  ASSERT_EQ(0, CapEditDelJpgRec(2));
  ASSERT_EQ(0, CapEditSave(dir_.path().c_str(), name_.c_str()));
  auto saved = FramesOf(read_file(dir_.file(name_)));
  ASSERT_EQ(2u, saved.size());
  // Record 2 was deleted, so the former third frame, frames[2], is now the second one saved.
  EXPECT_EQ(frames[2].jpeg, saved[1].jpeg);
  // Numbers now refer to the shortened library: 1 is the former first record and 2 the former
  // third. Both calls must still work after the opened file has been replaced.
  ASSERT_EQ(0, CapEditSetDateInf(1, "again"));
  ASSERT_EQ(0, CapEditBmpDsp(2, nullptr));
  ASSERT_EQ(0, CapEditSave(dir_.path().c_str(), name_.c_str()));
  saved = FramesOf(read_file(dir_.file(name_)));
  ASSERT_EQ(2u, saved.size());
  // A stamp set through the editor is filled up with blanks, unlike stamps taken from a built
  // library, which are filled up with NULs.
  EXPECT_EQ(BlankPadded("again"), saved[0].stamp);
  // The saved library opens for editing like any other.
  CapEditClose();
  ASSERT_EQ(0, CapEditOpen(dir_.path().c_str(), name_.c_str()));
  EXPECT_EQ(2, CapEditGetInf());
}

// The opened library is not held during the edit, so a camera may store frames in it meanwhile:
// replacing it then would drop frames that were reported stored.
TEST_F(EditSave, FramesTheCameraStoredDuringTheEditAreNotSavedOver) {
  const std::string folder = dir_.path();
  auto store = [&](uint32_t k) {
    Bytes jpeg = FakeJpeg(500 + 10 * k, k);
    return JpgLibAppend(folder.c_str(), 3, "2024/07/03 10:11:12", jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  };
  for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(1, store(k));
  name_ = "CAPJPGLIB3.cap";
  ASSERT_EQ(0, CapEditOpen(folder.c_str(), name_.c_str()));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  ASSERT_EQ(1, store(3));
  const Bytes stored = read_file(dir_.file(name_));
  const std::vector<std::string> names = NamesIn(folder);
  EXPECT_EQ(7, CapEditSave(folder.c_str(), name_.c_str()));
  EXPECT_EQ(stored, read_file(dir_.file(name_)));
  EXPECT_EQ(names, NamesIn(folder));  // nothing left beside it
  // Saved elsewhere, the edit is whole.
  EXPECT_EQ(2u, FramesOf(Save()).size());
}

// Whoever changed the opened library, it is left as it is; one that is gone is saved anew.
TEST_F(EditSave, AnOpenedLibraryChangedMeanwhileIsLeftAsItIs) {
  enum Change { kMoreFrames, kNewLibraryUnderTheName, kRemoved };
  struct Case {
    const char *what;
    Change change;
    int32_t result;
  };
  const Case cases[] = {
      {"a record appended by another writer", kMoreFrames, 7},
      {"a new library begun under its name", kNewLibraryUnderTheName, 7},
      {"removed", kRemoved, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto frames = caplib_test::SomeFrames(3, 200);
    ASSERT_EQ(0, OpenFrames(frames));
    ASSERT_EQ(0, CapEditDelJpgRec(1));
    const std::string path = dir_.file(name_);
    Bytes changed;
    if (c.change == kMoreFrames) {
      auto more = frames;
      more.push_back(Frame{"d", FakeJpeg(300, 9)});
      changed = BuildLibrary(more);
    } else if (c.change == kNewLibraryUnderTheName) {
      changed = BuildLibrary(frames, 2024, 7, 3, 11, 0);
    }
    if (c.change == kRemoved) ASSERT_EQ(0, std::remove(path.c_str()));
    else ASSERT_TRUE(test_support::write_file(path, changed));
    EXPECT_EQ(c.result, CapEditSave(dir_.path().c_str(), name_.c_str()));
    if (c.result != 0) EXPECT_EQ(changed, read_file(path));
    else EXPECT_EQ(2u, FramesOf(read_file(path)).size());
    CapEditClose();
  }
}

// The edit may save over its own last save again, under any spelling of its path, until
// another writer changes that file.
TEST_F(EditSave, TheEditsOwnLastSaveIsReplacedUntilAnotherWriterChangesIt) {
  ASSERT_EQ(0, OpenFrames(caplib_test::SomeFrames(3, 200)));
  const std::string folder = dir_.path(), spelt = folder + "/.", other = "elsewhere.cap";
  ASSERT_EQ(0, CapEditSave(folder.c_str(), other.c_str()));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  ASSERT_EQ(0, CapEditSave(spelt.c_str(), other.c_str()));
  ASSERT_EQ(2u, FramesOf(read_file(dir_.file(other))).size());
  const Bytes changed = BuildLibrary(caplib_test::SomeFrames(5, 100));
  ASSERT_TRUE(test_support::write_file(dir_.file(other), changed));
  EXPECT_EQ(7, CapEditSave(folder.c_str(), other.c_str()));
  EXPECT_EQ(7, CapEditSave(spelt.c_str(), other.c_str()));
  EXPECT_EQ(changed, read_file(dir_.file(other)));
  // The opened library, unchanged, is saved over as ever.
  EXPECT_EQ(0, CapEditSave(folder.c_str(), name_.c_str()));
}

TEST_F(EditSave, InsertBeforeTheFirstThenDeleteTheFormerThirdLeavesNoTrace) {
  auto frames = caplib_test::SomeFrames(3, 400);
  ASSERT_EQ(0, OpenFrames(frames));
  Bytes bmp = SmallBmp(20, 20, 4);
  // Inserting at 1 puts the new picture in front and shifts the others, so old records 1, 2, 3
  // become 2, 3, 4.
  ASSERT_EQ(0, CapEditAddJpgRec(1, WriteBmp(bmp).c_str(), 0));
  // Number 4 is the former third record. What remains is the new picture, then old 1 and old 2.
  ASSERT_EQ(0, CapEditDelJpgRec(4));
  Bytes saved = Save();
  auto got = FramesOf(saved);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(JpegOfBmp(bmp), got[0].jpeg);
  // An inserted record has no date until one is set, and its stamp is stored as 20 blanks.
  EXPECT_EQ(std::string(20, ' '), got[0].stamp);
  EXPECT_EQ(frames[0].jpeg, got[1].jpeg);
  // The untouched record keeps its NUL padding; saving does not convert it to blanks.
  EXPECT_EQ(NulPadded(frames[0].stamp), got[1].stamp);
  EXPECT_EQ(frames[1].jpeg, got[2].jpeg);
  // 28 bytes of library header, 36 per record header and the three JPEGs: the deleted record's
  // bytes must not linger in the file.
  EXPECT_EQ(36u * 3 + 28 + got[0].jpeg.size() + got[1].jpeg.size() + got[2].jpeg.size(), saved.size());
  EXPECT_TRUE(caplib_test::Verifies(saved));
}

TEST_F(EditSave, OutputThatNamesTheWorkingCopyIsRefused) {
  auto frames = caplib_test::SomeFrames(2, 400);
  ASSERT_EQ(0, OpenFrames(frames));
  // Taken before the save, so that both the working copy's content and the folder listing can be
  // compared afterwards.
  Bytes work = read_file(WorkPath());
  const std::string folder = EditorTempFolder();
  const std::vector<std::string> names = NamesIn(EditFolder());
  // The temp folder together with the library's own name leads to the working copy, which the save
  // would have to read and replace at once. Result 4 is the refusal.
  EXPECT_EQ(4, CapEditSave(folder.c_str(), name_.c_str()));
  EXPECT_EQ(work, read_file(WorkPath()));
  EXPECT_EQ(names, NamesIn(EditFolder()));  // nothing left beside it
}

// The save writes beside the destination and moves the new library over it in one step: a
// destination that cannot be replaced is left as it was, with nothing of the save beside it.
TEST_F(EditSave, DestinationsThatCannotBeReplacedStayAsTheyWere) {
  auto frames = caplib_test::SomeFrames(3, 300);
  ASSERT_EQ(0, OpenFrames(frames));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  // Differs from the edited library in frame sizes, so a partly or wholly replaced destination
  // cannot pass for the old one.
  const Bytes other = BuildLibrary(caplib_test::SomeFrames(2, 100));
  const std::string dest = dir_.file("dest.cap");
  // Each case pairs a way to block the replacement with the way to undo it, so the loop below can
  // treat them alike.
  struct Case {
    const char *what;
    HANDLE (*hold)(const std::string &path);  // makes the destination unreplaceable; a handle to close
    void (*release)(const std::string &path, HANDLE h);
  } cases[] = {
      {"open in another operation (no sharing)",
       [](const std::string &p) {
         // A share mode of 0 makes every other open of the file fail while this handle lives.
         return CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
       },
       [](const std::string &, HANDLE h) { CloseHandle(h); }},
      {"open for reading, others may write",
       [](const std::string &p) {
         // Writing is shared but deleting is not, and moving a file over this one needs delete
         // access to it. A check that merely tried to open the destination for writing could miss
         // this case.
         return CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
       },
       [](const std::string &, HANDLE h) { CloseHandle(h); }},
#ifndef _WIN32  // Windows refuses to replace a read-only file; Wine 8 replaces it
      {"read-only",
       [](const std::string &p) {
         // The block is an attribute, not a handle, so hold returns null and release ignores it
         // and restores the normal attribute.
         SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY);
         return HANDLE{nullptr};
       },
       [](const std::string &p, HANDLE) { SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL); }},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, and before the folder is listed, so that dest.cap itself is part
    // of the expected names.
    ASSERT_TRUE(test_support::write_file(dest, other));
    const std::vector<std::string> names = NamesIn(dir_.path());
    HANDLE h = c.hold(dest);
    EXPECT_EQ(4, CapEditSave(dir_.path().c_str(), "dest.cap"));
    // Must come before the read below: the first case's handle shares nothing, so the file could
    // not be opened while it is held.
    c.release(dest, h);
    EXPECT_EQ(other, read_file(dest));
    EXPECT_EQ(names, NamesIn(dir_.path()));
  }
  // A folder of that name.
  ASSERT_TRUE(CreateDirectoryA(dir_.file("folder.cap").c_str(), nullptr));
  // Listed again because folder.cap now exists. The last check reuses this list: dest.cap is
  // already in it, so a successful save must add no name.
  const std::vector<std::string> names = NamesIn(dir_.path());
  EXPECT_EQ(4, CapEditSave(dir_.path().c_str(), "folder.cap"));
  EXPECT_EQ(names, NamesIn(dir_.path()));
  // Then the save goes through, and leaves the library alone beside the others.
  ASSERT_EQ(0, CapEditSave(dir_.path().c_str(), "dest.cap"));
  // The edit survived the refused saves: record 1 is still deleted, so frames[1] comes first.
  auto saved = FramesOf(read_file(dest));
  ASSERT_EQ(2u, saved.size());
  EXPECT_EQ(frames[1].jpeg, saved[0].jpeg);
  EXPECT_EQ(names, NamesIn(dir_.path()));
}

}  // namespace
