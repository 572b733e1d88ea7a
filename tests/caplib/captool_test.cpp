// captool's library subcommands on real files: exit codes (0 done, 1 failed, 2 usage), what they
// print, and what they leave on disk. captool is the executable beside this one.
#include <gtest/gtest.h>


#include "caplib_fixtures.h"
#include "test_support.h"

using namespace caplib_test;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

using Outcome = test_support::ProgramRun;

class Captool : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string F(const std::string &name) const { return dir.file(name); }

  // Runs captool with the arguments and collects its exit code and output.
  Outcome Run(const std::vector<std::string> &args) {
    return test_support::run_program(test_support::program_beside_self("captool"), args, dir.path());
  }
};

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(Captool, CreateInfoAndList) {
  Outcome o = Run({"create", F("a.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Verifies(read_file(F("a.cap"))));
  o = Run({"create", F("a.cap")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "a.cap") && Has(o.err, "exists")) << o.err;

  ASSERT_TRUE(write_file(F("three.cap"), BuildLibrary(SomeFrames(3), 2024, 7, 3, 8, 41)));
  o = Run({"info", F("three.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "created:      2024-07-03 08:41")) << o.out;
  EXPECT_TRUE(Has(o.out, "records:      3")) << o.out;
  EXPECT_TRUE(Has(o.out, "verdict:      valid")) << o.out;

  o = Run({"list", F("three.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "     1  offset         28       107 bytes  2024/07/03 10:00:01")) << o.out;
  o = Run({"list", F("three.cap"), "--json"});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "{\"number\": 3, \"offset\": ")) << o.out;
  EXPECT_TRUE(Has(o.out, "\"time_stamp\": \"2024/07/03 10:00:03\"")) << o.out;
  EXPECT_TRUE(Has(o.out, "\"complete\": true")) << o.out;
}

TEST_F(Captool, VerifyTellsDamageFromTrailingBytes) {
  Bytes good = BuildLibrary(SomeFrames(3));
  Bytes trailing = good;
  trailing.insert(trailing.end(), 50, 0x11);
  Bytes damaged = good;
  CapRecordHeader r = RecordAt(damaged, 28);
  r.record_no = 9;
  PutRecord(&damaged, 28, r);
  ASSERT_TRUE(write_file(F("good.cap"), good));
  ASSERT_TRUE(write_file(F("trailing.cap"), trailing));
  ASSERT_TRUE(write_file(F("damaged.cap"), damaged));
  EXPECT_EQ(0, Run({"verify", F("good.cap")}).code);
  Outcome o = Run({"verify", F("trailing.cap")});
  EXPECT_EQ(0, o.code);
  EXPECT_TRUE(Has(o.out, "offset " + std::to_string(good.size()) + ": 50 bytes after end_offset")) << o.out;
  EXPECT_TRUE(Has(o.out, "recoverable")) << o.out;
  o = Run({"verify", F("damaged.cap")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.out, "offset 28: record 1: record_no is 9, should be 1")) << o.out;
  o = Run({"verify", F("missing.cap")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "missing.cap")) << o.err;
}

TEST_F(Captool, RepairKeepsWholeRecordsAndNeverOverwrites) {
  auto frames = SomeFrames(4);
  Bytes full = BuildLibrary(frames);
  // The header counts two records; the third lies whole after them, the fourth is cut.
  Bytes lib(full.begin(), full.end() - 5);
  CapLibHeader h = HeaderOf(BuildLibrary({frames[0], frames[1]}));
  PutHeader(&lib, h);
  ASSERT_TRUE(write_file(F("lib.cap"), lib));
  Outcome o = Run({"repair", F("lib.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "kept 3 whole record(s)")) << o.out;
  EXPECT_TRUE(Has(o.out, "dropped")) << o.out;
  EXPECT_EQ(lib, read_file(F("lib.cap")));  // the input stays as it was
  Bytes repaired = read_file(F("lib-repaired.cap"));
  EXPECT_EQ(BuildLibrary({frames[0], frames[1], frames[2]}), repaired);
  EXPECT_EQ(1, Run({"repair", F("lib.cap")}).code);  // the default output exists now
  ASSERT_EQ(0, Run({"repair", F("lib.cap"), "--out", F("other.cap")}).code);
  EXPECT_EQ(repaired, read_file(F("other.cap")));
  ASSERT_EQ(0, Run({"repair", F("lib.cap"), "--in-place"}).code);
  EXPECT_EQ(repaired, read_file(F("lib.cap")));
  EXPECT_EQ(2, Run({"repair", F("lib.cap"), "--in-place", "--out", F("x.cap")}).code);
  ASSERT_TRUE(write_file(F("photo.jpg"), FakeJpeg(300, 1)));
  o = Run({"repair", F("photo.jpg"), "--in-place"});
  EXPECT_EQ(1, o.code);
  EXPECT_EQ(FakeJpeg(300, 1), read_file(F("photo.jpg")));
}

TEST_F(Captool, ExtractOneAndAll) {
  auto frames = SomeFrames(3);
  ASSERT_TRUE(write_file(F("lib.cap"), BuildLibrary(frames)));
  ASSERT_EQ(0, Run({"extract", F("lib.cap"), "2", F("two.jpg")}).code);
  EXPECT_EQ(frames[1].jpeg, read_file(F("two.jpg")));
  EXPECT_EQ(1, Run({"extract", F("lib.cap"), "2", F("two.jpg")}).code);  // not over an existing file
  EXPECT_EQ(1, Run({"extract", F("lib.cap"), "4", F("four.jpg")}).code);
  EXPECT_EQ(2, Run({"extract", F("lib.cap"), "0", F("zero.jpg")}).code);
  ASSERT_EQ(0, Run({"extract", F("lib.cap"), "--all", F("frames")}).code);
  for (int i = 1; i <= 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%06d.jpg", i);
    EXPECT_EQ(frames[i - 1].jpeg, read_file(F("frames") + "/" + name)) << name;
  }
}

TEST_F(Captool, MergeReportsItsResultInWords) {
  auto frames = SomeFrames(2);
  ASSERT_TRUE(write_file(F("src.cap"), BuildLibrary(frames)));
  ASSERT_EQ(0, Run({"create", F("dst.cap")}).code);
  Outcome o = Run({"merge", F("src.cap"), F("dst.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "merged: 2 record(s) appended")) << o.out;
  EXPECT_EQ(2u, StoredRecords(read_file(F("dst.cap"))).size());
  o = Run({"merge", F("src.cap"), F("src.cap")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "result 3")) << o.err;
  ASSERT_TRUE(write_file(F("photo.jpg"), FakeJpeg(300, 1)));
  o = Run({"merge", F("src.cap"), F("photo.jpg")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "photo.jpg: not a capture library")) << o.err;
  EXPECT_EQ(FakeJpeg(300, 1), read_file(F("photo.jpg")));
}

TEST_F(Captool, HelpAndUsageErrors) {
  for (const char *cmd : {"create", "info", "list", "verify", "repair", "extract", "merge"}) {
    Outcome o = Run({cmd, "--help"});
    EXPECT_EQ(0, o.code) << cmd;
    EXPECT_TRUE(Has(o.out, std::string("usage: captool ") + cmd)) << cmd;
    o = Run({cmd});
    EXPECT_EQ(2, o.code) << cmd;
    EXPECT_TRUE(Has(o.err, "usage:")) << cmd;
  }
  EXPECT_EQ(2, Run({"list", F("x.cap"), "--yaml"}).code);
}
