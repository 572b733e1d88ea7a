// Fault injection through capwin's file seam: for every N until an operation runs through, the
// Nth read or the Nth write fails outright, falls short, and fails part-way (FALSE with a count,
// as a disk that fills during the write). Every run must report the failure and leave the
// opened library as it was; a failed save leaves nothing at its output path and no file of its
// own beside it. capwin's seam only, so native only.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capwin_test.h"
#include "edit_fixtures.h"
#include "win.h"

using namespace edit_test;
using caplib_test::SomeFrames;
using test_support::file_exists;
using test_support::read_file;

namespace {

struct Fault {
  int kind;
  int mode;
};
const Fault kFaults[] = {{CAPWIN_FAULT_READ, CAPWIN_FAULT_FAIL},  {CAPWIN_FAULT_READ, CAPWIN_FAULT_SHORT},
                         {CAPWIN_FAULT_READ, CAPWIN_FAULT_PARTIAL}, {CAPWIN_FAULT_WRITE, CAPWIN_FAULT_FAIL},
                         {CAPWIN_FAULT_WRITE, CAPWIN_FAULT_SHORT},  {CAPWIN_FAULT_WRITE, CAPWIN_FAULT_PARTIAL}};

void Arm(const Fault &f, unsigned n) { capwin_test_set_file_fault(f.kind, n, f.mode, ERROR_DISK_FULL); }
// Whether the Nth call of the armed kind was reached, then the seam off.
bool FiredAndDisarm(const Fault &f, unsigned n) {
  bool fired = capwin_test_file_calls(f.kind) >= n;
  capwin_test_set_file_fault(f.kind, 0, f.mode, 0);
  return fired;
}

class EditFaults : public EditTest {
 protected:
  // A library of five records, edited: one inserted, one replaced, one deleted, one re-stamped.
  void OpenEdited() {
    ASSERT_EQ(0, OpenLibrary(library_));
    ASSERT_EQ(0, CapEditAddJpgRec(2, bmp_path_.c_str(), 0));
    ASSERT_EQ(0, CapEditSetJpgRec(4, bmp_path_.c_str()));
    ASSERT_EQ(0, CapEditDelJpgRec(6));
    ASSERT_EQ(0, CapEditSetDateInf(1, "2030/01/01 00:00:00"));
  }
  void SetUp() override {
    EditTest::SetUp();
    library_ = caplib_test::BuildLibrary(SomeFrames(5, 3000));
    bmp_path_ = WriteBmp(SmallBmp(40, 30, 5));
  }
  Bytes library_;
  std::string bmp_path_;
};

TEST_F(EditFaults, OpenReportsEveryFaultAndNeverChangesTheLibrary) {
  int runs = 0;
  for (const Fault &f : kFaults) {
    for (unsigned n = 1;; ++n, ++runs) {
      SCOPED_TRACE(testing::Message() << "kind " << f.kind << " mode " << f.mode << " n " << n);
      name_ = UniqueName("fault_open");
      ASSERT_TRUE(test_support::write_file(dir_.file(name_), library_));
      Arm(f, n);
      int32_t result = CapEditOpen(dir_.path().c_str(), name_.c_str());
      bool fired = FiredAndDisarm(f, n);
      EXPECT_EQ(library_, read_file(dir_.file(name_)));
      if (!fired) {
        EXPECT_EQ(0, result);
        EXPECT_EQ(library_, Save());
        CapEditClose();
        break;
      }
      EXPECT_NE(0, result);
      // An edit that holds fewer records than it counts never saves as if it were whole: the
      // save fails and leaves nothing; one that counts none (the header was not copied) saves
      // an empty library.
      int32_t saved_result = -1;
      const std::vector<std::string> before = NamesIn(dir_.path());
      Bytes saved = Save(&saved_result);
      if (CapEditGetInf() > 0) {
        EXPECT_NE(0, saved_result);
        EXPECT_EQ(before, NamesIn(dir_.path()));
      } else if (saved_result == 0) {
        EXPECT_EQ(28u, saved.size());
      }
      CapEditClose();
    }
  }
  EXPECT_GT(runs, 20);
}

TEST_F(EditFaults, SaveReportsEveryFaultAndLeavesNoBrokenLibrary) {
  OpenEdited();
  const Bytes expected = Save();
  ASSERT_EQ(5u, FramesOf(expected).size());
  const Bytes work = read_file(WorkPath());
  int runs = 0;
  for (const Fault &f : kFaults) {
    for (unsigned n = 1;; ++n, ++runs) {
      SCOPED_TRACE(testing::Message() << "kind " << f.kind << " mode " << f.mode << " n " << n);
      std::string out = UniqueName("fault_save");
      Arm(f, n);
      int32_t result = CapEditSave(dir_.path().c_str(), out.c_str());
      bool fired = FiredAndDisarm(f, n);
      EXPECT_EQ(library_, read_file(dir_.file(name_)));
      EXPECT_EQ(work, read_file(WorkPath()));
      if (!fired) {
        EXPECT_EQ(0, result);
        EXPECT_EQ(expected, read_file(dir_.file(out)));
        break;
      }
      EXPECT_NE(0, result);
      EXPECT_FALSE(file_exists(dir_.file(out)));
      // The edit is unchanged: a save without faults gives the full library.
      std::string again = UniqueName("fault_again");
      ASSERT_EQ(0, CapEditSave(dir_.path().c_str(), again.c_str()));
      EXPECT_EQ(expected, read_file(dir_.file(again)));
    }
  }
  EXPECT_GT(runs, 20);
}

// A change whose write fell short is reported and counted, and the record it would have made is
// known to be absent: later saves fail (5) and write nothing, also after more records were
// appended past the cut bytes.
TEST_F(EditFaults, ChangesReportFaultsAndSavesStayWhole) {
  const struct {
    const char *what;
    int32_t (*run)(const char *bmp);
  } changes[] = {
      {"insert before 3", [](const char *bmp) { return CapEditAddJpgRec(3, bmp, 0); }},
      {"insert after 5", [](const char *bmp) { return CapEditAddJpgRec(5, bmp, 1); }},
      {"replace 2", [](const char *bmp) { return CapEditSetJpgRec(2, bmp); }},
      {"start afresh", [](const char *bmp) { return CapEditAddJpgRec(0, bmp, 3); }},
  };
  for (const auto &change : changes) {
    for (const Fault &f : kFaults) {
      for (unsigned n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << change.what << " kind " << f.kind << " mode " << f.mode << " n " << n);
        ASSERT_EQ(0, OpenLibrary(library_));
        Arm(f, n);
        int32_t result = change.run(bmp_path_.c_str());
        bool fired = FiredAndDisarm(f, n);
        if (!fired) {
          EXPECT_EQ(0, result);
          CapEditClose();
          break;
        }
        EXPECT_EQ(f.kind == CAPWIN_FAULT_READ ? 4 : 1, result);
        ASSERT_EQ(0, CapEditAddJpgRec(1, bmp_path_.c_str(), 0));  // appended past whatever was cut
        int32_t saved_result = -1;
        const std::vector<std::string> before = NamesIn(dir_.path());
        Bytes saved = Save(&saved_result);
        if (result == 1) {
          // The record the change could not write is missing: no save may pass it over.
          EXPECT_EQ(5, saved_result);
          EXPECT_EQ(before, NamesIn(dir_.path()));
        } else {
          EXPECT_EQ(0, saved_result);
          EXPECT_TRUE(caplib_test::Verifies(saved));
          EXPECT_EQ(static_cast<size_t>(CapEditGetInf()), FramesOf(saved).size());
        }
        CapEditClose();
        EXPECT_EQ(library_, read_file(dir_.file(name_)));
      }
    }
  }
}

}  // namespace
#endif
