// captool's library subcommands on real files: exit codes (0 done, 1 failed, 2 usage), what they
// print, and what they leave on disk. captool is the executable beside this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "caplib_fixtures.h"
#include "test_support.h"

using namespace caplib_test;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

using Outcome = test_support::ProgramRun;

// googletest makes a new fixture object for each test, so every test starts with its own scratch
// folder and file names can repeat between tests.
class Captool : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string F(const std::string &name) const { return dir.file(name); }

  // Runs captool with the arguments and collects its exit code and output.
  Outcome Run(const std::vector<std::string> &args) {
    // Runs the real executable as a child process, so argument parsing, exit codes and both output
    // streams are tested as a shell would see them.
    return test_support::run_program(test_support::program_beside_self("captool"), args, dir.path());
  }
};

// Plain substring search. The calls print the whole output on failure, since a bare false would
// not show what was written.
bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(Captool, CreateInfoAndList) {
  Outcome o = Run({"create", F("a.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Verifies(read_file(F("a.cap"))));
  // The same command again: create must refuse an existing file, and the message must name it.
  o = Run({"create", F("a.cap")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "a.cap") && Has(o.err, "exists")) << o.err;

  // Created at 08:41 rather than at the builder's default 10:15, so the time that info prints must
  // come from this file's header.
  ASSERT_TRUE(write_file(F("three.cap"), BuildLibrary(SomeFrames(3), 2024, 7, 3, 8, 41)));
  o = Run({"info", F("three.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "created:      2024-07-03 08:41")) << o.out;
  EXPECT_TRUE(Has(o.out, "records:      3")) << o.out;
  EXPECT_TRUE(Has(o.out, "verdict:      valid")) << o.out;

  o = Run({"list", F("three.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  // The first frame has 100 + 1 * 7 = 107 bytes and lies right behind the 28-byte header. The
  // column widths are part of the expected text.
  EXPECT_TRUE(Has(o.out, "     1  offset         28       107 bytes  2024/07/03 10:00:01")) << o.out;
  o = Run({"list", F("three.cap"), "--json"});
  ASSERT_EQ(0, o.code) << o.err;
  // Record 3 is looked for because it shows that the listing reaches the last record.
  EXPECT_TRUE(Has(o.out, "{\"number\": 3, \"offset\": ")) << o.out;
  EXPECT_TRUE(Has(o.out, "\"time_stamp\": \"2024/07/03 10:00:03\"")) << o.out;
  EXPECT_TRUE(Has(o.out, "\"complete\": true")) << o.out;
}

// Bytes after end_offset leave all the records readable, so verify reports them and still exits 0;
// a wrong field inside a record makes it exit 1.
TEST_F(Captool, VerifyTellsDamageFromTrailingBytes) {
  Bytes good = BuildLibrary(SomeFrames(3));
  Bytes trailing = good;
  trailing.insert(trailing.end(), 50, 0x11);
  Bytes damaged = good;
  // Reading the record, changing one field and writing it back leaves record_no as the sole
  // difference from the good library.
  CapRecordHeader r = RecordAt(damaged, 28);
  r.record_no = 9;
  PutRecord(&damaged, 28, r);
  ASSERT_TRUE(write_file(F("good.cap"), good));
  ASSERT_TRUE(write_file(F("trailing.cap"), trailing));
  ASSERT_TRUE(write_file(F("damaged.cap"), damaged));
  EXPECT_EQ(0, Run({"verify", F("good.cap")}).code);
  Outcome o = Run({"verify", F("trailing.cap")});
  EXPECT_EQ(0, o.code);
  // The reported offset is where the sound library ends: 28 + 3 * 36 + 107 + 114 + 121 = 478.
  EXPECT_TRUE(Has(o.out, "offset " + std::to_string(good.size()) + ": 50 bytes after end_offset")) << o.out;
  EXPECT_TRUE(Has(o.out, "recoverable")) << o.out;
  o = Run({"verify", F("damaged.cap")});
  EXPECT_EQ(1, o.code);
  // The finding must give the place, the stored value and the expected one.
  EXPECT_TRUE(Has(o.out, "offset 28: record 1: record_no is 9, should be 1")) << o.out;
  o = Run({"verify", F("missing.cap")});
  // A missing file gives the same exit code as a damaged one; the message on stderr tells them
  // apart.
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "missing.cap")) << o.err;
}

// A damaged record in the middle: repair keeps every other one, says what was lost and exits
// 1; in place the original is kept as LIB.damaged (never over an existing one) unless
// --no-backup.
TEST_F(Captool, RepairResynchronisesPastDamageAndSaysWhatWasLost) {
  auto frames = SomeFrames(40);
  const Bytes sound = BuildLibrary(frames);
  Bytes damaged = sound;
  const auto records = StoredRecords(sound);
  // Index 19 is record 20, whose true size is 100 + 20 * 7 = 240. With the size changed, its end
  // no longer meets the start of record 21, so repair has to search for the next whole record
  // instead of following the sizes.
  damaged[records[19].offset + kCapJpegSizeAt] ^= 0x01;  // one bit of record 20's jpeg_size
  // The expected file is built from the 39 remaining frames, which keep their stamps and JPEGs.
  // Repair must therefore close the gap and renumber and relink what follows, not just skip the
  // bad record.
  frames.erase(frames.begin() + 19);
  const Bytes expected = BuildLibrary(frames);
  ASSERT_TRUE(write_file(F("lib.cap"), damaged));
  Outcome o = Run({"repair", F("lib.cap")});
  // Exit 1 although a repaired file was written: scripts can tell from the code alone that
  // something was lost.
  EXPECT_EQ(1, o.code) << o.out << o.err;
  EXPECT_TRUE(Has(o.out, "kept 39 whole record(s)")) << o.out;
  EXPECT_TRUE(Has(o.out, "1 record(s) lost there")) << o.out;
  EXPECT_TRUE(Has(o.err, "1 record(s) lost")) << o.err;
  // Without --out or --in-place the result goes beside the input, with -repaired added to the
  // name.
  EXPECT_EQ(expected, read_file(F("lib-repaired.cap")));

  // The lib-repaired.cap left by the first run does not matter here, as in-place repair writes to
  // lib.cap itself.
  o = Run({"repair", F("lib.cap"), "--in-place"});
  EXPECT_EQ(1, o.code) << o.err;
  EXPECT_EQ(expected, read_file(F("lib.cap")));
  EXPECT_EQ(damaged, read_file(F("lib.cap.damaged")));
  // The previous run repaired lib.cap, so the damage is put back while the backup from that run
  // stays.
  ASSERT_TRUE(write_file(F("lib.cap"), damaged));
  o = Run({"repair", F("lib.cap"), "--in-place"});  // LIB.damaged exists: nothing changes
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "lib.cap.damaged")) << o.err;
  EXPECT_EQ(damaged, read_file(F("lib.cap")));
  // With no backup to make, the existing lib.cap.damaged is no obstacle and the repair goes ahead.
  o = Run({"repair", F("lib.cap"), "--in-place", "--no-backup"});
  EXPECT_EQ(1, o.code);
  EXPECT_EQ(expected, read_file(F("lib.cap")));
  EXPECT_EQ(damaged, read_file(F("lib.cap.damaged")));  // the first backup, untouched

  // A sound library repairs with nothing lost: exit 0.
  ASSERT_TRUE(write_file(F("sound.cap"), sound));
  o = Run({"repair", F("sound.cap"), "--in-place", "--no-backup"});
  EXPECT_EQ(0, o.code) << o.err;
  // Repairing a sound library must reproduce it byte for byte.
  EXPECT_EQ(sound, read_file(F("sound.cap")));
  EXPECT_EQ(2, Run({"repair", F("sound.cap"), "--no-backup"}).code);  // only with --in-place
  // Successful and refused runs alike must clear away their temporary files, so the folder is
  // searched once after all of them.
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
  }
}

// Covers what repair does with bytes the header does not count, and which files it refuses to
// write over.
TEST_F(Captool, RepairKeepsWholeRecordsAndNeverOverwrites) {
  auto frames = SomeFrames(4);
  Bytes full = BuildLibrary(frames);
  // The header counts two records; the third lies whole after them, the fourth is cut.
  Bytes lib(full.begin(), full.end() - 5);
  // Taken from a library of the first two frames, so the count is 2 and the end 321. Record 3 lies
  // whole from 321 to 478; record 4 would end at 642, but the file stops at 637.
  CapLibHeader h = HeaderOf(BuildLibrary({frames[0], frames[1]}));
  PutHeader(&lib, h);
  ASSERT_TRUE(write_file(F("lib.cap"), lib));
  Outcome o = Run({"repair", F("lib.cap")});
  // Exit 0 here: the cut fourth record was never counted by the header, so dropping it is not a
  // loss.
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "kept 3 whole record(s)")) << o.out;
  EXPECT_TRUE(Has(o.out, "after the header's end hold no whole record")) << o.out;  // nothing stored lost
  EXPECT_EQ(lib, read_file(F("lib.cap")));  // the input stays as it was
  Bytes repaired = read_file(F("lib-repaired.cap"));
  // The uncounted third record is taken in, and the new header counts it like the others.
  EXPECT_EQ(BuildLibrary({frames[0], frames[1], frames[2]}), repaired);
  // The earlier result blocks a second run, so a repaired library is not replaced unasked.
  EXPECT_EQ(1, Run({"repair", F("lib.cap")}).code);  // the default output exists now
  ASSERT_EQ(0, Run({"repair", F("lib.cap"), "--out", F("other.cap")}).code);
  EXPECT_EQ(repaired, read_file(F("other.cap")));
  ASSERT_EQ(0, Run({"repair", F("lib.cap"), "--in-place"}).code);
  EXPECT_EQ(repaired, read_file(F("lib.cap")));
  EXPECT_EQ(lib, read_file(F("lib.cap.damaged")));  // the original, kept
  // The two options name different destinations, so giving both is a usage error, exit 2, and not
  // a failed repair.
  EXPECT_EQ(2, Run({"repair", F("lib.cap"), "--in-place", "--out", F("x.cap")}).code);
  // A file that is no library must fail before anything is written, above all in place, where a
  // mistake would cost the user the picture.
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
  // Same record and same output as above; the refusal comes from the file that now exists.
  EXPECT_EQ(1, Run({"extract", F("lib.cap"), "2", F("two.jpg")}).code);  // not over an existing file
  // Record 4 is a valid number that this library lacks, so it is a failure, exit 1. Number 0 on
  // the next line can never name a record, so it is a usage error, exit 2.
  EXPECT_EQ(1, Run({"extract", F("lib.cap"), "4", F("four.jpg")}).code);
  EXPECT_EQ(2, Run({"extract", F("lib.cap"), "0", F("zero.jpg")}).code);
  // The frames folder does not exist yet; extract has to make it.
  ASSERT_EQ(0, Run({"extract", F("lib.cap"), "--all", F("frames")}).code);
  for (int i = 1; i <= 3; ++i) {
    char name[32];
    // Output names carry the record number, counted from 1 and padded to six digits, so frames[0]
    // is found in frame000001.jpg.
    std::snprintf(name, sizeof name, "frame%06d.jpg", i);
    EXPECT_EQ(frames[i - 1].jpeg, read_file(F("frames") + "/" + name)) << name;
  }
}

TEST_F(Captool, MergeReportsItsResultInWords) {
  auto frames = SomeFrames(2);
  ASSERT_TRUE(write_file(F("src.cap"), BuildLibrary(frames)));
  // Merging into an empty library makes the expected count simply that of the source.
  ASSERT_EQ(0, Run({"create", F("dst.cap")}).code);
  Outcome o = Run({"merge", F("src.cap"), F("dst.cap")});
  ASSERT_EQ(0, o.code) << o.err;
  EXPECT_TRUE(Has(o.out, "merged: 2 record(s) appended")) << o.out;
  EXPECT_EQ(2u, StoredRecords(read_file(F("dst.cap"))).size());
  // Source and destination are the same file, which merge must refuse. The message carries the
  // library's result number, while the exit code stays the general 1.
  o = Run({"merge", F("src.cap"), F("src.cap")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "result 3")) << o.err;
  ASSERT_TRUE(write_file(F("photo.jpg"), FakeJpeg(300, 1)));
  o = Run({"merge", F("src.cap"), F("photo.jpg")});
  EXPECT_EQ(1, o.code);
  EXPECT_TRUE(Has(o.err, "photo.jpg: not a capture library")) << o.err;
  // The destination is what merge writes to, so a wrong file there must come through untouched.
  EXPECT_EQ(FakeJpeg(300, 1), read_file(F("photo.jpg")));
}

TEST_F(Captool, HelpAndUsageErrors) {
  // Asking for help succeeds even without the required arguments; leaving them out without asking
  // is a usage error with the usage text on stderr.
  for (const char *cmd : {"create", "info", "list", "verify", "repair", "extract", "merge"}) {
    Outcome o = Run({cmd, "--help"});
    EXPECT_EQ(0, o.code) << cmd;
    EXPECT_TRUE(Has(o.out, std::string("usage: captool ") + cmd)) << cmd;
    o = Run({cmd});
    EXPECT_EQ(2, o.code) << cmd;
    EXPECT_TRUE(Has(o.err, "usage:")) << cmd;
  }
  // x.cap does not exist, yet the code is 2 and not 1: a bad option is reported ahead of the
  // missing file.
  EXPECT_EQ(2, Run({"list", F("x.cap"), "--yaml"}).code);
}

// The command line as a user meets it: argv -> exit status, what stdout and stderr must hold
// (ECMAScript patterns; "" for stderr: nothing at all) and files that must stay as they were or
// must not appear. {d} is the scratch folder. A failure (exit 1) is one line on stderr.
struct CliCase {
  // Holds the arguments without the program name. {d} may stand inside an argument too, as in
  // --all={d}/out.
  std::vector<std::string> argv;
  int code;
  std::string out;  // pattern stdout must contain
  std::string err;  // pattern stderr must contain; "" when stderr must stay empty
  std::vector<std::string> unchanged;  // files of the folder that keep their bytes
  std::vector<std::string> absent;     // files that must not be made
};

#ifdef _WIN32
// The literal yields two backslashes, which the regular expression reads as one literal backslash.
// It is needed where captool joins folder and file name itself; paths echoed as typed keep the
// slash of the table.
#define SEP "\\\\"
#else
#define SEP "/"
#endif

// Rows are filled by position in the order of CliCase's fields, so a new field belongs at its end.
// Dots in file names are escaped because the texts are patterns. A dot does not match a line
// break, so .* holds two parts of a message to one line, while [^]* in the avi help row spans
// several. The -dash.cap row proves that -- ends the options, and the 0x5 rows that numbers must
// be decimal.
const CliCase kCliCases[] = {
    // Wrong files are failures that say so, naming the file as it was typed.
    {{"list", "{d}/photo.jpg"}, 1, "^$", "photo\\.jpg: not a capture library", {"photo.jpg"}, {}},
    {{"verify", "{d}/photo.jpg"}, 1, "^$", "photo\\.jpg: not a capture library", {"photo.jpg"}, {}},
    {{"info", "{d}/photo.jpg"}, 1, "^$", "photo\\.jpg: not a capture library", {}, {}},
    {{"avi", "{d}/photo.jpg", "{d}/x.avi"}, 1, "^$", "photo\\.jpg: not a capture library", {}, {"x.avi", "x.avi.part"}},
    {{"extract", "{d}/photo.jpg", "1", "{d}/x.jpg"}, 1, "^$", "not a capture library", {}, {"x.jpg"}},
    {{"show", "{d}/photo.jpg", "1", "{d}/x.png"}, 1, "^$", "not a capture library", {}, {"x.png"}},
    {{"merge", "{d}/photo.jpg", "{d}/dst.cap"}, 1, "^$", "photo\\.jpg: not a capture library", {"dst.cap"}, {}},
    {{"merge", "{d}/good.cap", "{d}/photo.jpg"}, 1, "^$", "photo\\.jpg: not a capture library", {"photo.jpg"}, {}},
    {{"edit", "{d}/photo.jpg", "--out", "{d}/x.cap"}, 1, "^$", "photo\\.jpg: not a capture library", {}, {"x.cap"}},
    {{"info", "{d}/sub"}, 1, "^$", "sub: is a folder", {}, {}},
    {{"avi", "{d}/good.cap", "{d}/nodir/x.avi"}, 1, "^$", "nodir/x\\.avi: stopped", {}, {"nodir"}},
    {{"info", "{d}/nosuch.cap"}, 1, "^$", "nosuch\\.cap: no such file", {}, {}},
    {{"show", "{d}/nosuch.cap", "1", "{d}/x.png"}, 1, "^$", "nosuch\\.cap: no such file", {}, {"x.png"}},
    {{"show", "{d}/good.cap", "9", "{d}/x.png"}, 1, "^$", "good\\.cap: has no record 9 \\(3 record", {}, {"x.png"}},
    // A source cut short: what was appended against what the header counts.
    {{"merge", "{d}/cut.cap", "{d}/dst.cap"}, 1, "^$", "2 of 4 records appended.*cut short at record 3", {"cut.cap"}, {}},
    // Nothing is replaced silently.
    {{"show", "{d}/good.cap", "1", "{d}/precious.png"}, 1, "^$", "precious\\.png: exists already.*--force",
     {"precious.png", "good.cap"}, {}},
    {{"avi", "{d}/good.cap", "{d}/old.avi"}, 1, "^$", "old\\.avi: exists already", {"old.avi"}, {}},
    {{"avi", "{d}/good.cap", "{d}/new.avi", "--srt", "{d}/precious.png"}, 1, "^$", "precious\\.png: exists already",
     {"precious.png"}, {"new.avi"}},
    {{"avi", "{d}/good.cap", "{d}/good.cap", "--force"}, 1, "^$", "good\\.cap: is the library itself", {"good.cap"}, {}},
    {{"extract", "{d}/good.cap", "2", "{d}/precious.png"}, 1, "^$", "precious\\.png: exists already", {"precious.png"}, {}},
    {{"extract", "{d}/good.cap", "--all", "{d}/frames"}, 1, "^$", "frames" SEP "frame000001\\.jpg: exists already",
     {"frames/frame000001.jpg"}, {"frames/frame000002.jpg"}},
    {{"create", "{d}/good.cap"}, 1, "^$", "good\\.cap: exists already", {"good.cap"}, {}},
    {{"repair", "{d}/good.cap", "--out", "{d}/precious.png"}, 1, "^$", "precious\\.png: exists already",
     {"precious.png"}, {}},
    {{"edit", "{d}/good.cap", "--out", "{d}/good.cap", "--delete", "1"}, 1, "^$", "good\\.cap: exists already",
     {"good.cap"}, {}},
    // Options: both forms, --, help everywhere, the version.
    {{"list", "--json", "{d}/good.cap"}, 0, "\"record_count\": 3", "", {}, {}},
    {{"list", "--", "{d}/-dash.cap"}, 0, "     3  offset", "", {}, {}},
    {{"extract", "{d}/good.cap", "--all={d}/out"}, 0, "3 record\\(s\\) written to", "", {"good.cap"}, {}},
    {{"extract", "{d}/good.cap", "2", "{d}/precious.png", "--force"}, 0, "record 2, ", "", {"good.cap"}, {}},
    {{"--version"}, 0, "^captool [0-9]+\\.[0-9]+\\.[0-9]+\\r?\\n$", "", {}, {}},
    {{"--help"}, 0, "append +store JPEG files", "", {}, {}},
    {{"avi", "-h"}, 0, "^usage: captool avi LIB OUT\\.avi[^]*--force +replace an existing output file", "", {}, {}},
    {{"status", "--help"}, 0, "^usage: captool status FIRST SECOND", "", {}, {}},
    // Usage errors: exit 2, naming the option.
    {{"avi", "{d}/good.cap", "{d}/x.avi", "--fps=11"}, 2, "^$", "--fps: '11' is not a whole number from 1 to 10", {},
     {"x.avi"}},
    {{"avi", "{d}/good.cap", "{d}/x.avi", "--fps", "0x5"}, 2, "^$", "--fps", {}, {"x.avi"}},
    {{"avi", "{d}/good.cap", "{d}/x.avi", "--size", "100"}, 2, "^$", "--size: '100' is not 640, 320 or 160", {},
     {"x.avi"}},
    {{"list", "{d}/good.cap", "--yaml"}, 2, "^$", "--yaml", {}, {}},
    {{"extract", "{d}/good.cap", "0", "{d}/x.jpg"}, 2, "^$", "N: '0' is not a whole number", {}, {"x.jpg"}},
    {{"demo", "{d}/demo", "--cameras", "9"}, 2, "^$", "--cameras: '9'", {}, {"demo"}},
    {{"status", "1", "2", "--count", "x"}, 2, "^$", "--count", {}, {}},
    {{"show", "{d}/good.cap", "1", "{d}/x.png", "--pane-size", "0x5"}, 2, "^$", "--pane-size", {}, {"x.png"}},
    {{"edit", "{d}/good.cap", "--out", "{d}/x.cap", "--delete", "one"}, 2, "^$", "--delete: 'one'", {}, {"x.cap"}},
    {{"repair", "{d}/good.cap", "--in-place", "--out", "{d}/x.cap"}, 2, "^$", "excludes", {"good.cap"}, {"x.cap"}},
    {{"info"}, 2, "^$", "LIB is required", {}, {}},
    {{"nosuch"}, 2, "^$", "unknown command 'nosuch'", {}, {}},
};

// Runs every row against a freshly built folder, so rows do not depend on their order and a
// failing one does not upset the next.
TEST_F(Captool, CommandLineTable) {
  auto frames = SomeFrames(4);
  const Bytes good = BuildLibrary({frames[0], frames[1], frames[2]});
  const Bytes full = BuildLibrary(frames);
  // The header counts four records; the file ends inside the third.
  const Bytes cut(full.begin(), full.begin() + static_cast<long>(28 + 2 * 64 + frames[0].jpeg.size() +
                                                                  frames[1].jpeg.size() + 70));
  for (const CliCase &c : kCliCases) {
    // Clears what the previous row left. On the first pass there is nothing to remove, which is
    // not an error.
    std::filesystem::remove_all(dir.file("case"));
    std::filesystem::create_directories(dir.file("case/sub"));
    std::filesystem::create_directories(dir.file("case/frames"));
    const std::string d = dir.file("case");
    ASSERT_TRUE(write_file(d + "/good.cap", good));
    ASSERT_TRUE(write_file(d + "/-dash.cap", good));
    // 447 bytes long: record 3 starts at 321 and would end at 478, so its header is whole and its
    // JPEG is 31 bytes short. A merge can thus append two of the four counted records.
    ASSERT_TRUE(write_file(d + "/cut.cap", cut));
    // A bare header without records, so anything a merge adds to it shows up as a change.
    ASSERT_TRUE(write_file(d + "/dst.cap", BuildLibrary({})));
    ASSERT_TRUE(write_file(d + "/photo.jpg", FakeJpeg(300, 1)));
    // Four bytes that are no picture are enough here, because the rows just check that they are
    // kept or may be replaced.
    ASSERT_TRUE(write_file(d + "/precious.png", Bytes{'k', 'e', 'e', 'p'}));
    ASSERT_TRUE(write_file(d + "/old.avi", Bytes{'o', 'l', 'd'}));
    // Blocks the first frame of extract --all; the row also expects that frame000002.jpg is not
    // written.
    ASSERT_TRUE(write_file(d + "/frames/frame000001.jpg", Bytes{'m', 'i', 'n', 'e'}));
    // Read after the folder is set up and before captool runs, so the comparison needs no copy of
    // the contents in the table.
    std::map<std::string, Bytes> before;
    for (const std::string &f : c.unchanged) before[f] = read_file(d + "/" + f);

    std::vector<std::string> argv;
    std::string shown;
    // Each argument is copied because the table is const and the placeholder is replaced in place.
    for (std::string a : c.argv) {
      // Searches from the start again after each replacement, so several placeholders in one
      // argument are handled. It ends only if the scratch path does not itself contain {d}.
      for (size_t at; (at = a.find("{d}")) != std::string::npos;) a.replace(at, 3, d);
      argv.push_back(a);
      // Collects the expanded command line for the failure messages, which would otherwise not
      // tell which row failed.
      shown += " " + a;
    }
    Outcome o = Run(argv);
    EXPECT_EQ(c.code, o.code) << "captool" << shown << "\nstdout: " << o.out << "\nstderr: " << o.err;
    // A search, not a full match: a pattern may hit anywhere in the output unless it is anchored,
    // as ^$ is for no output.
    EXPECT_TRUE(std::regex_search(o.out, std::regex(c.out))) << "captool" << shown << "\nstdout: " << o.out;
    // An empty pattern would match any text, so an expected empty stderr is compared directly.
    if (c.err.empty()) {
      EXPECT_EQ("", o.err) << "captool" << shown;
    } else {
      EXPECT_TRUE(std::regex_search(o.err, std::regex(c.err))) << "captool" << shown << "\nstderr: " << o.err;
    }
    // Counting line breaks enforces the one-line rule: a second line fails, and so does a message
    // without its closing line break.
    if (c.code == 1) EXPECT_EQ(1, std::count(o.err.begin(), o.err.end(), '\n')) << "captool" << shown << "\n" << o.err;
    for (const std::string &f : c.unchanged) EXPECT_EQ(before[f], read_file(d + "/" + f)) << f << ": captool" << shown;
    // Also catches leftovers such as x.avi.part, and folders such as nodir that a failed command
    // must not create.
    for (const std::string &f : c.absent)
      EXPECT_FALSE(std::filesystem::exists(d + "/" + f)) << f << " made by captool" << shown;
  }
}
