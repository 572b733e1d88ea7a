// GetDirName through capwin's open-file dialog, natively, with a chooser program of the test's
// own that records its arguments and answers or cancels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coord_support.h"
#include "panel/file_chooser.h"
#include "test_support.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

namespace {

// The filter copy on every platform: a text that just fits with its closing NUL (2,047
// characters ending in a control character, which becomes the first NUL), one a character too
// long for that, and the double NUL at the end of every list.
TEST(FileChooserFilter, FitsExactlyWhenTheLastCharacterIsASeparator) {
  // A list needs two NULs at its end, and a closing separator supplies the first. So 2,047
  // characters ending in a tab need 2,048 bytes, the same as 2,046 without one, while 2,047
  // without one would need 2,049.
  struct Case {
    const char *what;
    size_t length;
    bool ends_in_tab, fits;
  } cases[] = {{"2,047 ending in a tab", 2047, true, true},
               {"2,048 ending in a tab", 2048, true, false},
               {"2,046 without a closing separator", 2046, false, true},
               {"2,047 without a closing separator", 2047, false, false},
               {"empty", 0, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text(c.length, 'a');
    // A tab in the middle shows that separators inside the text are turned into NULs too. The
    // empty text has no character to replace.
    if (c.length > 0) text[c.length / 2] = '\t';
    if (c.ends_in_tab) text.back() = '\t';
    std::vector<char> buffer(kChooserBytes, 0);
    ASSERT_EQ(ChooserFilterCopy(buffer.data(), text.c_str()), c.fits);
    if (!c.fits) {
      // The buffer started as all zeros, so it still counts as many NULs as it has bytes only if
      // the refused copy wrote no text into it.
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), static_cast<long>(kChooserBytes)) << "nothing copied";
      continue;
    }
    for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(buffer[i], text[i] == '\t' ? '\0' : text[i]) << i;
    // The list ends in two NULs within the buffer.
    size_t end = c.length > 0 && c.ends_in_tab ? c.length - 1 : c.length;
    ASSERT_LT(end + 1, kChooserBytes);
    EXPECT_EQ(buffer[end], '\0');
    EXPECT_EQ(buffer[end + 1], '\0');
  }
}

#ifndef _WIN32
class FileChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    script = dir.file("chooser.sh");
    // The script empties its args file and writes one argument per line, so the file shows the
    // latest run only. If a file named answer lies beside it, the script prints that and exits
    // with 0; otherwise it exits with 1, which stands for a cancelled dialog.
    std::ofstream(script) << "#!/bin/sh\n"
                             "here=$(dirname \"$0\")\n"
                             ": > \"$here/args\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$here/args\"; done\n"
                             "if [ -f \"$here/answer\" ]; then cat \"$here/answer\"; exit 0; fi\n"
                             "exit 1\n";
    // A newly written file is not executable, and the chooser is run as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    capwin_test_set_file_chooser(script.c_str());
  }
  void TearDown() override { capwin_test_set_file_chooser(nullptr); }
  // Decides what the next dialog returns. A test that never calls this gets a cancel.
  void answer(const std::string &path) { std::ofstream(dir.file("answer")) << path << "\n"; }
  // Gives an empty list when the chooser has not run, since the file cannot be opened then.
  std::vector<std::string> args() {
    std::ifstream in(dir.file("args"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  test_support::ScratchDir dir;
  std::string script;
};

TEST_F(FileChooser, AChosenFileGoesIntoTheWindow) {
  answer(dir.file("picked.cap"));
  coord_test::TextWindow w;
  // Tabs separate names from patterns, two to a filter, and the semicolon between patterns becomes
  // a blank. Folder and proposed name are joined into one --filename argument.
  EXPECT_EQ(GetDirName(dir.path().c_str(), "proposed.cap", "Capture libraries\t*.cap;*.CAP\tAll\t*\t", w.hwnd), 0);
  EXPECT_EQ(w.text(), dir.file("picked.cap"));
  std::vector<std::string> expected = {"--file-selection", "--filename=" + dir.path() + "/proposed.cap",
                                       "--file-filter=Capture libraries | *.cap *.CAP", "--file-filter=All | *"};
  EXPECT_EQ(args(), expected);
}

TEST_F(FileChooser, FilterWithoutAClosingSeparatorAndNoFolderOrName) {
  answer(dir.file("x.jpg"));
  coord_test::TextWindow w;
  EXPECT_EQ(GetDirName("", "", "Pictures\t*.jpg", w.hwnd), 0);
  // With neither folder nor name there is no --filename argument at all, and the last pattern
  // counts although no tab closes it.
  std::vector<std::string> expected = {"--file-selection", "--file-filter=Pictures | *.jpg"};
  EXPECT_EQ(args(), expected);
}

TEST_F(FileChooser, CancelLeavesTheWindowAlone) {
  coord_test::TextWindow w;
  w.set("keep");
  EXPECT_EQ(GetDirName(dir.path().c_str(), "", "All\t*\t", w.hwnd), 1);
  EXPECT_EQ(w.text(), "keep");
}

TEST_F(FileChooser, AChosenFileInAMissingFolderIsRefused) {
  // The folder is never created, so the chooser succeeds but its answer is not accepted, and the
  // caller sees the same result as for a cancel.
  answer(dir.file("missing-folder/x.cap"));
  coord_test::TextWindow w;
  w.set("keep");
  EXPECT_EQ(GetDirName("", "", "", w.hwnd), 1);
  EXPECT_EQ(w.text(), "keep");
}

TEST_F(FileChooser, TextsLongerThanTheBuffersAreRefusedWithoutADialog) {
  // With an answer ready, a dialog opened by mistake would succeed and change the window, so the
  // checks below would notice it.
  answer(dir.file("x.cap"));
  coord_test::TextWindow w;
  w.set("keep");
  // One character more than the 2,047 that fit with their NUL; it is tried as folder, name and
  // filter in turn.
  std::string longer(2048, 'a');
  EXPECT_EQ(GetDirName(longer.c_str(), "", "", w.hwnd), 1);
  EXPECT_EQ(GetDirName("", longer.c_str(), "", w.hwnd), 1);
  EXPECT_EQ(GetDirName("", "", longer.c_str(), w.hwnd), 1);
  EXPECT_EQ(w.text(), "keep");
  // The script writes this file on every run, so its absence proves that the chooser was not
  // started.
  EXPECT_FALSE(test_support::file_exists(dir.file("args")));
}

TEST_F(FileChooser, AChooserThatCannotRunIsAFailure) {
  capwin_test_set_file_chooser(dir.file("no-such-chooser").c_str());
  coord_test::TextWindow w;
  w.set("keep");
  EXPECT_EQ(GetDirName("", "", "", w.hwnd), 1);
  EXPECT_EQ(w.text(), "keep");
}
#endif

}  // namespace
