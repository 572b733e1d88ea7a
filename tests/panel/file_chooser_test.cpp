// GetDirName through capwin's open-file dialog, natively, with a chooser program of the test's
// own that records its arguments and answers or cancels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coord_support.h"
#include "test_support.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

namespace {

#ifndef _WIN32
class FileChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    script = dir.file("chooser.sh");
    std::ofstream(script) << "#!/bin/sh\n"
                             "here=$(dirname \"$0\")\n"
                             ": > \"$here/args\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$here/args\"; done\n"
                             "if [ -f \"$here/answer\" ]; then cat \"$here/answer\"; exit 0; fi\n"
                             "exit 1\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    capwin_test_set_file_chooser(script.c_str());
  }
  void TearDown() override { capwin_test_set_file_chooser(nullptr); }
  void answer(const std::string &path) { std::ofstream(dir.file("answer")) << path << "\n"; }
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
  answer(dir.file("missing-folder/x.cap"));
  coord_test::TextWindow w;
  w.set("keep");
  EXPECT_EQ(GetDirName("", "", "", w.hwnd), 1);
  EXPECT_EQ(w.text(), "keep");
}

TEST_F(FileChooser, TextsLongerThanTheBuffersAreRefusedWithoutADialog) {
  answer(dir.file("x.cap"));
  coord_test::TextWindow w;
  w.set("keep");
  std::string longer(2048, 'a');
  EXPECT_EQ(GetDirName(longer.c_str(), "", "", w.hwnd), 1);
  EXPECT_EQ(GetDirName("", longer.c_str(), "", w.hwnd), 1);
  EXPECT_EQ(GetDirName("", "", longer.c_str(), w.hwnd), 1);
  EXPECT_EQ(w.text(), "keep");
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
