// Opening an edit, the record index as the exports report it, time stamps and extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "edit_fixtures.h"
#include "win.h"

using namespace edit_test;
using caplib_test::BuildLibrary;
using caplib_test::Frame;
using caplib_test::SomeFrames;
using test_support::read_file;

namespace {

class EditOpen : public EditTest {};

TEST_F(EditOpen, CopiesTheLibraryAndReportsEveryRecord) {
  auto frames = SomeFrames(4, 300);
  Bytes library = BuildLibrary(frames);
  ASSERT_EQ(0, OpenLibrary(library));
  EXPECT_EQ(4, CapEditGetInf());
  EXPECT_EQ(library, read_file(WorkPath()));  // the working copy: header and records as they lie
  for (int32_t p = 1; p <= 4; ++p) {
    CapEditRecInfo info{};
    ASSERT_EQ(0, CapEditGetRecInf(p, &info));
    EXPECT_EQ(p, info.record_no);
    EXPECT_EQ(static_cast<int32_t>(frames[p - 1].jpeg.size()), info.jpeg_size);
    EXPECT_EQ(2024, info.year);
    EXPECT_EQ(7, info.month);
    EXPECT_EQ(3, info.day);
    EXPECT_EQ(10, info.hour);
    EXPECT_EQ(0, info.minute);
    EXPECT_EQ(p, info.second);
  }
}

TEST_F(EditOpen, EmptyLibraryOpensWithNoRecordsAnd28ByteCopy) {
  ASSERT_EQ(0, OpenFrames({}));
  EXPECT_EQ(0, CapEditGetInf());
  EXPECT_EQ(28u, read_file(WorkPath()).size());
}

TEST_F(EditOpen, SecondOpenReturnsOneAndLeavesTheEditUnchanged) {
  ASSERT_EQ(0, OpenFrames(SomeFrames(2)));
  std::string first = name_;
  EXPECT_EQ(1, CapEditOpen(dir_.path().c_str(), first.c_str()));
  EXPECT_EQ(2, CapEditGetInf());
  EXPECT_EQ(0, CapEditDelJpgRec(1));
  EXPECT_EQ(1, CapEditGetInf());
}

TEST_F(EditOpen, FailedOpensLeaveTheEditOpenUntilClosed) {
  struct Case {
    const char *what;
    Bytes file;  // empty vector with missing = true: no file at all
    bool missing;
    int32_t result;
    int32_t count;
  };
  Bytes cut = BuildLibrary(SomeFrames(3, 200));
  cut.resize(cut.size() - 50);  // the third record lacks its last bytes
  Bytes short_header(20, 0x4A);
  const Case cases[] = {
      {"missing library", {}, true, 2, 0},
      {"shorter than a header", short_header, false, 3, 0},
      {"header claims more records than it holds", cut, false, 1, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    name_ = UniqueName("failed");
    if (!c.missing) {
      ASSERT_TRUE(test_support::write_file(dir_.file(name_), c.file));
    }
    EXPECT_EQ(c.result, CapEditOpen(dir_.path().c_str(), name_.c_str()));
    EXPECT_EQ(c.count, CapEditGetInf());
    EXPECT_EQ(1, CapEditOpen(dir_.path().c_str(), name_.c_str()));  // still open
    EXPECT_EQ(0, CapEditClose());
    EXPECT_EQ(0, CapEditGetInf());
  }
}

TEST_F(EditOpen, LibraryTooLargeForTheIndexIsRefusedWithinIt) {
  Bytes library = BuildLibrary(SomeFrames(2, 100));
  CapLibHeader h = caplib_test::HeaderOf(library);
  h.record_count = 100000;
  caplib_test::PutHeader(&library, h);
  EXPECT_EQ(1, OpenLibrary(library));
  EXPECT_EQ(87402, CapEditGetInf());
  CapEditRecInfo info{};
  EXPECT_EQ(0, CapEditGetRecInf(87402, &info));
  EXPECT_EQ(2, CapEditGetRecInf(87403, &info));
}

TEST_F(EditOpen, RecordAboveTheFrameBufferIsNotCopied) {
  auto frames = SomeFrames(2, 100);
  frames.push_back(Frame{"2024/07/03 10:00:03", caplib_test::FakeJpeg(1000001, 5)});
  EXPECT_EQ(1, OpenFrames(frames));
  EXPECT_EQ(3, CapEditGetInf());
  EXPECT_EQ(BuildLibrary(SomeFrames(2, 100)).size(), read_file(WorkPath()).size());
  EXPECT_EQ(5, CapEditBmpDsp(3, nullptr));
  EXPECT_EQ(0, CapEditBmpDsp(2, nullptr));
}

// The working copy lives in the edit's own folder, so a library in the temporary folder itself
// opens like any other and is never written.
TEST_F(EditOpen, LibraryInTheTemporaryFolderOpensAndIsNotChanged) {
  std::string name = UniqueName("intemp");
  Bytes library = BuildLibrary(SomeFrames(2));
  std::string path = TempFolder() + name;
  ASSERT_TRUE(test_support::write_file(path, library));
  char folder[1024];
  GetTempPathA(sizeof folder, folder);
  EXPECT_EQ(0, CapEditOpen(folder, name.c_str()));
  EXPECT_EQ(2, CapEditGetInf());
  EXPECT_EQ(0, CapEditAddJpgRec(0, WriteBmp(SmallBmp(16, 16, 1)).c_str(), 3));
  EXPECT_EQ(library, read_file(path));
  CapEditClose();
  DeleteFileA(path.c_str());
}

TEST_F(EditOpen, PathsThatDoNotFitAreRefused) {
  std::string long_folder(1100, 'a');
  EXPECT_EQ(2, CapEditOpen(long_folder.c_str(), "x.cap"));
  EXPECT_EQ(0, CapEditClose());
  std::string long_name(1100, 'b');
  EXPECT_EQ(2, CapEditOpen(dir_.path().c_str(), long_name.c_str()));
  EXPECT_EQ(0, CapEditClose());
  ASSERT_EQ(0, OpenFrames(SomeFrames(1)));
  EXPECT_EQ(4, CapEditSave(long_folder.c_str(), "x.cap"));
}

TEST_F(EditOpen, CallsWithoutAnOpenEditReportNotOpen) {
  CapEditRecInfo info{};
  EXPECT_EQ(0, CapEditGetInf());
  EXPECT_EQ(1, CapEditGetRecInf(1, &info));
  EXPECT_EQ(1, CapEditSetDateInf(1, "x"));
  EXPECT_EQ(1, CapEditBmpDsp(1, nullptr));
  EXPECT_EQ(1, CapEditAddJpgRec(1, "x.bmp", 3));
  EXPECT_EQ(1, CapEditSetJpgRec(1, "x.bmp"));
  EXPECT_EQ(1, CapEditDelJpgRec(1));
  EXPECT_EQ(1, CapEditSave(dir_.path().c_str(), "none.cap"));
  EXPECT_FALSE(test_support::file_exists(dir_.file("none.cap")));
  EXPECT_EQ(0, CapEditClose());
  EXPECT_EQ(0, CapEditClose());
}

TEST_F(EditOpen, RecordInformationParsesTheTimeStampByPosition) {
  struct Case {
    const char *stamp;  // stored as given, NUL-padded
    uint16_t fields[6];
  };
  const Case cases[] = {
      {"2024/05/06 07:08:09 ", {2024, 5, 6, 7, 8, 9}},
      {"                    ", {0, 0, 0, 0, 0, 0}},
      {"1999-12-31T23:59:58", {1999, 12, 31, 23, 59, 58}},
      {"-001/+2/ 3 x4:5y:  ", {0xFFFF, 2, 3, 0, 5, 0}},
  };
  std::vector<Frame> frames;
  for (const Case &c : cases) frames.push_back(Frame{c.stamp, caplib_test::FakeJpeg(64, 1)});
  ASSERT_EQ(0, OpenFrames(frames));
  for (int32_t p = 1; p <= 4; ++p) {
    SCOPED_TRACE(cases[p - 1].stamp);
    CapEditRecInfo info{};
    ASSERT_EQ(0, CapEditGetRecInf(p, &info));
    const uint16_t got[6] = {info.year, info.month, info.day, info.hour, info.minute, info.second};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(cases[p - 1].fields[f], got[f]) << f;
  }
  CapEditRecInfo untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  for (int32_t bad : {0, 5, -1}) {
    EXPECT_EQ(2, CapEditGetRecInf(bad, &untouched));
    EXPECT_EQ(0x5A5A5A5A, untouched.record_no);
  }
}

TEST_F(EditOpen, SetDateStoresTwentyBlankPaddedCharacters) {
  const struct {
    const char *text;
    const char *stored;
  } cases[] = {
      {"2025/01/02 03:04:05-extra", "2025/01/02 03:04:05-"},
      {"ab", "ab                  "},
      {"", "                    "},
      {nullptr, "                    "},  // a null text is an empty one
  };
  ASSERT_EQ(0, OpenFrames(SomeFrames(1)));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    ASSERT_EQ(0, CapEditSetDateInf(1, c.text));
    Bytes saved = Save();
    ASSERT_EQ(1u, FramesOf(saved).size());
    EXPECT_EQ(std::string(c.stored, 20), FramesOf(saved)[0].stamp);
  }
  EXPECT_EQ(1, CapEditSetDateInf(0, "x"));
  EXPECT_EQ(1, CapEditSetDateInf(2, "x"));
}

TEST_F(EditOpen, ExtractWritesTheRecordsJpegAndTellsTheWindow) {
  auto frames = SomeFrames(3, 500);
  ASSERT_EQ(0, OpenFrames(frames));
  const std::string out = EditFolder() + "CapEditBmpDsp.jpg";
  ASSERT_EQ(0, CapEditBmpDsp(2, nullptr));
  EXPECT_EQ(frames[1].jpeg, read_file(out));
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  ASSERT_EQ(0, CapEditBmpDsp(3, window));
  char text[1100] = {};
  GetWindowTextA(window, text, sizeof text);
  EXPECT_EQ(EditorTempFolder() + "CapEditBmpDsp.jpg", text);
  // The text is set before the file is written: also when the output cannot be created.
  SetWindowTextA(window, "");
  HANDLE held = CreateFileA(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(4, CapEditBmpDsp(1, window));
  GetWindowTextA(window, text, sizeof text);
  EXPECT_EQ(EditorTempFolder() + "CapEditBmpDsp.jpg", text);
  CloseHandle(held);
  DestroyWindow(window);
  EXPECT_EQ(frames[2].jpeg, read_file(out));
  EXPECT_EQ(2, CapEditBmpDsp(0, nullptr));
  EXPECT_EQ(3, CapEditBmpDsp(4, nullptr));
  EXPECT_EQ(3, CapEditBmpDsp(-1, nullptr));
}

TEST_F(EditOpen, ExtractFindsRecordsByTheirCurrentNumber) {
  auto frames = SomeFrames(3, 500);
  ASSERT_EQ(0, OpenFrames(frames));
  Bytes bmp = SmallBmp(24, 16, 9);
  ASSERT_EQ(0, CapEditAddJpgRec(1, WriteBmp(bmp).c_str(), 0));  // N A B C
  ASSERT_EQ(0, CapEditDelJpgRec(3));                             // N A C
  const std::string out = EditFolder() + "CapEditBmpDsp.jpg";
  const Bytes expected[] = {JpegOfBmp(bmp), frames[0].jpeg, frames[2].jpeg};
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(0, CapEditBmpDsp(n, nullptr));
    EXPECT_EQ(expected[n - 1], read_file(out)) << n;
  }
  EXPECT_EQ(3, CapEditBmpDsp(4, nullptr));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  ASSERT_EQ(0, CapEditDelJpgRec(1));
  EXPECT_EQ(2, CapEditBmpDsp(1, nullptr));
}

// Shutting the library down leaves an open edit as it is: the host closes it.
TEST_F(EditOpen, LibraryEndLeavesAnOpenEditOpen) {
  auto frames = SomeFrames(2);
  ASSERT_EQ(0, OpenFrames(frames));
  EXPECT_EQ(0, Dll_End_Rtn());
  EXPECT_EQ(2, CapEditGetInf());
  EXPECT_EQ(1, CapEditOpen(dir_.path().c_str(), name_.c_str()));
  EXPECT_EQ(0, CapEditBmpDsp(1, nullptr));
  EXPECT_EQ(2u, FramesOf(Save()).size());
}

}  // namespace

namespace {

// Each edit keeps its files in a folder of its own, made anew inside the temporary folder
// under an unpredictable name and open to its owner alone; the folder and its files go at the
// close.
class EditFolders : public EditTest {};

bool IsEditFolderName(const std::string &name) {
  const std::string prefix = "CapEdit-";
  if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// Other tests' programs use the same temporary folder meanwhile, so what is looked for is this
// edit's own folder, not an unchanged listing.
TEST_F(EditFolders, EveryEditMakesAPrivateFolderAndTheCloseRemovesIt) {
  auto gone = [this](const std::string &folder) {
    const std::vector<std::string> names = NamesIn(TempFolder());
    return std::find(names.begin(), names.end(), folder) == names.end();
  };
  auto frames = SomeFrames(2, 300);
  ASSERT_EQ(0, OpenFrames(frames));
  const std::string first = EditFolderName();
  ASSERT_TRUE(IsEditFolderName(first)) << first;
  EXPECT_EQ(BuildLibrary(frames), read_file(WorkPath()));
  ASSERT_EQ(0, CapEditBmpDsp(1, nullptr));
  EXPECT_EQ(frames[0].jpeg, read_file(EditFolder() + "CapEditBmpDsp.jpg"));
  const std::vector<std::string> inside = {"CapEditBmpDsp.jpg", name_};
  std::vector<std::string> sorted_inside = inside;
  std::sort(sorted_inside.begin(), sorted_inside.end());
  EXPECT_EQ(sorted_inside, NamesIn(EditFolder()));
#ifndef _WIN32
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::perms::owner_all, fs::symlink_status(EditFolder()).permissions() & fs::perms::all);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(EditFolder())));
#endif
  CapEditClose();
  EXPECT_TRUE(gone(first)) << first;  // the folder, and so both files, went
  ASSERT_EQ(0, OpenFrames(frames));
  const std::string second = EditFolderName();
  EXPECT_NE(first, second);
  CapEditClose();
  EXPECT_TRUE(gone(second)) << second;
}

// What another user (or an older edit) left in the temporary folder under the library's name
// is neither read nor changed: the working copy is never made there.
TEST_F(EditFolders, AFilePlantedUnderTheLibrarysNameIsNeverUsed) {
  auto frames = SomeFrames(3, 200);
  const Bytes library = BuildLibrary(frames);
  name_ = UniqueName("planted");
  ASSERT_TRUE(test_support::write_file(dir_.file(name_), library));
  const Bytes planted = BuildLibrary(SomeFrames(1, 50));
  const std::string planted_path = TempFolder() + name_;
  ASSERT_TRUE(test_support::write_file(planted_path, planted));
  ASSERT_EQ(0, CapEditOpen(dir_.path().c_str(), name_.c_str()));
  EXPECT_EQ(3, CapEditGetInf());
  ASSERT_EQ(0, CapEditAddJpgRec(1, WriteBmp(SmallBmp(16, 16, 2)).c_str(), 1));
  auto saved = FramesOf(Save());
  ASSERT_EQ(4u, saved.size());
  EXPECT_EQ(frames[2].jpeg, saved[3].jpeg);
  CapEditClose();
  EXPECT_EQ(planted, read_file(planted_path));
  DeleteFileA(planted_path.c_str());
}

// A file name that is more than a name would put the working copy outside the edit's folder:
// refused as a library that cannot be opened (2), with nothing made anywhere.
// Points the temporary folder at one of the test's own while it lasts: other tests' programs
// come and go in the shared one meanwhile, and a listing of it would show them.
class OwnTempFolder {
 public:
  explicit OwnTempFolder(const std::string &folder) {
    const char *now = std::getenv(kVariable);
    had_ = now != nullptr;
    if (had_) before_ = now;
    Set(folder.c_str());
  }
  ~OwnTempFolder() { Set(had_ ? before_.c_str() : nullptr); }

 private:
#ifdef _WIN32
  static constexpr const char *kVariable = "TMP";  // the first that GetTempPathA looks at
  static void Set(const char *value) { SetEnvironmentVariableA(kVariable, value); }
#else
  static constexpr const char *kVariable = "TMPDIR";
  static void Set(const char *value) { value != nullptr ? setenv(kVariable, value, 1) : unsetenv(kVariable); }
#endif
  bool had_ = false;
  std::string before_;
};

TEST_F(EditFolders, FileNamesWithASeparatorOrDotsAreRefused) {
  const Bytes library = BuildLibrary(SomeFrames(1, 100));
  ASSERT_TRUE(CreateDirectoryA(dir_.file("sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(dir_.file("temp").c_str(), nullptr));
  ASSERT_TRUE(test_support::write_file(dir_.file("x.cap"), library));
  ASSERT_TRUE(test_support::write_file(dir_.file("sub") + "/x.cap", library));
  OwnTempFolder temp(dir_.file("temp"));
  const std::vector<std::string> temp_before = NamesIn(TempFolder()), dir_before = NamesIn(dir_.path());
  ASSERT_TRUE(temp_before.empty()) << TempFolder();
  const char *names[] = {"sub\\x.cap", "sub/x.cap", "..\\x.cap", "../x.cap", "..", ".", ""};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string folder = std::string(name).rfind("..", 0) == 0 ? dir_.file("sub") : dir_.path();
    EXPECT_EQ(2, CapEditOpen(folder.c_str(), name));
    EXPECT_EQ(0, CapEditGetInf());
    EXPECT_EQ(2, CapEditSave(dir_.path().c_str(), "never.cap"));
    CapEditClose();
    EXPECT_EQ(temp_before, NamesIn(TempFolder()));
    EXPECT_EQ(dir_before, NamesIn(dir_.path()));
  }
  EXPECT_EQ(library, read_file(dir_.file("x.cap")));
}

#ifndef _WIN32
// Without a temporary folder there is no edit: never a working copy in the root folder.
TEST_F(EditFolders, NoTemporaryFolderRefusesTheOpen) {
  const Bytes library = BuildLibrary(SomeFrames(1, 100));
  name_ = UniqueName("notemp");
  ASSERT_TRUE(test_support::write_file(dir_.file(name_), library));
  const char *saved = std::getenv("TMPDIR");
  const std::string restore = saved != nullptr ? saved : "";
  setenv("TMPDIR", dir_.file("no-such-folder").c_str(), 1);
  EXPECT_EQ(4, CapEditOpen(dir_.path().c_str(), name_.c_str()));
  EXPECT_EQ(0, CapEditGetInf());
  EXPECT_EQ(4, CapEditAddJpgRec(0, WriteBmp(SmallBmp(16, 16, 1)).c_str(), 3));
  CapEditClose();
  if (saved != nullptr) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_FALSE(test_support::file_exists("/" + name_));
  EXPECT_EQ(library, read_file(dir_.file(name_)));
}
#endif

}  // namespace
