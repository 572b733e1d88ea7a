// captool append on real JPEG files: frames stored unchanged or as changed, their time stamps,
// and the exit codes (0 every file stored, 1 one was not, 2 a wrong command line).
#include <gtest/gtest.h>


#include "caplib_fixtures.h"
#include "capjpeg.h"
#include "draw_fixtures.h"
#include "test_support.h"

namespace {

using draw_test::Bytes;

// captool, beside this executable, run with the arguments in `dir`; its exit code.
int Captool(const std::vector<std::string> &args, const test_support::ScratchDir &dir) {
  return test_support::run_program(test_support::program_beside_self("captool"), args, dir.path()).code;
}

TEST(CaptoolAppend, StoresFilesUnchangedAndChanged) {
  test_support::ScratchDir dir;
  std::vector<std::string> files;
  std::vector<Bytes> jpegs;
  for (uint32_t i = 0; i < 3; ++i) {
    jpegs.push_back(draw_test::CameraJpeg(i == 2 ? 320 : 640, i == 2 ? 240 : 480, 20 + i));
    files.push_back(dir.file("frame" + std::to_string(i) + ".jpg"));
    ASSERT_TRUE(draw_test::WriteFile(files.back(), jpegs.back()));
  }
  ASSERT_EQ(Captool({"append", dir.path(), "1", files[0], files[1]}, dir), 0);
  ASSERT_EQ(Captool({"append", dir.path(), "1", files[2], "--adjust", "15,12,8,10", "--grid", "--stamp", "2024/07/03 10:15:00"},
                    dir),
            0);
  auto records = caplib_test::StoredRecords(test_support::read_file(dir.file("CAPJPGLIB1.cap")));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].jpeg, jpegs[0]);
  EXPECT_EQ(records[1].jpeg, jpegs[1]);
  // The file's modification time, as YYYY/MM/DD hh:mm:ss.
  std::string stamp = caplib_test::Stamp20(records[0].header);
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[4], '/');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[16], ':');
  EXPECT_EQ(stamp[19], '\0');
  // The changed picture, encoded afresh.
  EXPECT_NE(records[2].jpeg, jpegs[2]);
  Bytes bmp(400000);
  EXPECT_GT(JpegDecodeBounded(records[2].jpeg.data(), static_cast<int32_t>(records[2].jpeg.size()), bmp.data(),
                              static_cast<int32_t>(bmp.size())),
            54);
  EXPECT_EQ(caplib_test::Stamp20(records[2].header), std::string("2024/07/03 10:15:00") + '\0');
}

TEST(CaptoolAppend, ExitCodes) {
  test_support::ScratchDir dir;
  std::string good = dir.file("good.jpg"), bad = dir.file("bad.jpg");
  ASSERT_TRUE(draw_test::WriteFile(good, draw_test::CameraJpeg(160, 120, 3)));
  ASSERT_TRUE(draw_test::WriteFile(bad, Bytes(300, 7)));
  EXPECT_EQ(Captool({"append", dir.path(), "6", good}, dir), 2);
  EXPECT_EQ(Captool({"append", dir.path(), "0", good, "--adjust", "21,10,10,10"}, dir), 2);
  EXPECT_EQ(Captool({"append", dir.path(), "0"}, dir), 2);
  EXPECT_EQ(Captool({"append", dir.path(), "0", good, dir.file("missing.jpg"), bad}, dir), 1);
  // Only the good file was stored: the others give no record without picture bytes.
  EXPECT_EQ(caplib_test::StoredRecords(test_support::read_file(dir.file("CAPJPGLIB0.cap"))).size(), 1u);
}

}  // namespace
