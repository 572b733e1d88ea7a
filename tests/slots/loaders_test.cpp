// Loading pictures into slots and windows: BitMapSetMemry, JpegFileSetMemory, BitFileDisp and
// get_bitmapfmt, with the sizes that must not overrun the slots' buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "capsupport.h"
#include "draw_fixtures.h"
#include "slots/slots.h"
#include "test_images.h"
#include "test_support.h"

using draw_test::Bytes;

namespace {

class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    Dll_Start_Rtn();
    ASSERT_EQ(BitDispInit(nullptr), 1);
  }
  void TearDown() override { Dll_End_Rtn(); }
  std::string Put(const std::string &name, const Bytes &bytes) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(draw_test::WriteFile(path, bytes));
    return path;
  }
  DisplaySlot &Slot(int n) { return bit_disp_state.slots[n]; }
  test_support::ScratchDir dir_;
};

// A BMP file image whose bfSize says `size`, with `actual` bytes present in all.
Bytes BmpClaiming(uint32_t size, size_t actual) {
  Bytes b = draw_test::PatternBmp(8, 8, 1);
  b.resize(actual, 0x11);
  test_images::put_u32(b, 2, size);
  return b;
}

TEST_F(Loaders, BmpCases) {
  Bytes full = draw_test::PatternBmp(640, 480, 2);
  ASSERT_EQ(full.size(), 921654u);
  struct Case {
    const char *name;
    Bytes file;
    uint32_t image_size;
  };
  Bytes not_bm = full;
  not_bm[0] = 'X';
  Case cases[] = {
      {"valid 640x480", full, 921640},
      {"not BM", not_bm, 0},
      {"cut after its header", Bytes(full.begin(), full.begin() + 14), 0},
      {"cut inside its pixels", Bytes(full.begin(), full.begin() + 5000), 0},
      {"packed DIB past the slot's buffer", BmpClaiming(1500015, 1500015), 0},
      {"bfSize below 54", BmpClaiming(40, 200), 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Start from a slot holding a picture: every load first empties it.
    Slot(3).image_size = 5;
    EXPECT_EQ(BitMapSetMemry(3, Put("x.bmp", k.file).c_str()), 1);
    EXPECT_EQ(Slot(3).image_size, k.image_size);
  }
  EXPECT_EQ(0, std::memcmp(Slot(3).image, full.data() + 14, 40));  // the last good load's header
}

TEST_F(Loaders, BmpLoadKeepsTheSlotsJpegAndRefusals) {
  Slot(2).jpeg_size = 1234;
  std::string path = Put("a.bmp", draw_test::PatternBmp(16, 16, 3));
  EXPECT_EQ(BitMapSetMemry(2, path.c_str()), 1);
  EXPECT_EQ(Slot(2).jpeg_size, 1234u);
  EXPECT_EQ(BitMapSetMemry(2, dir_.file("missing.bmp").c_str()), 0);
  EXPECT_EQ(Slot(2).image_size, 0u);
  EXPECT_EQ(BitMapSetMemry(7, path.c_str()), 0);
  EXPECT_EQ(BitMapSetMemry(-1, path.c_str()), 0);
  BitDispEnd();
  EXPECT_EQ(BitMapSetMemry(2, path.c_str()), 0);
  JpegFileInfo info;
  EXPECT_EQ(JpegFileSetMemory(2, path.c_str(), &info), 0);
}

TEST_F(Loaders, JpegDecodedFillsTheRecordAndKeepsTheFileBytes) {
  Bytes jpeg = draw_test::CameraJpeg(320, 240, 7);
  ASSERT_FALSE(jpeg.empty());
  JpegFileInfo info;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(JpegFileSetMemory(4, Put("f.jpg", jpeg).c_str(), &info), 1);
  EXPECT_EQ(info.file_size, jpeg.size());
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.pixel_bytes, 320u * 240 * 3);
  EXPECT_EQ(Slot(4).image_size, 40u + 320 * 240 * 3);
  EXPECT_EQ(Slot(4).jpeg_size, jpeg.size());
  EXPECT_EQ(0, std::memcmp(Slot(4).jpeg, jpeg.data(), jpeg.size()));
  BITMAPINFOHEADER h;
  std::memcpy(&h, Slot(4).image, 40);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biBitCount, 24);
}

TEST_F(Loaders, JpegFailures) {
  Bytes garbage(3000, 0x5A);
  Bytes huge = draw_test::CameraJpeg(320, 240, 8);
  huge.resize(600000, 0);  // a decodable start, but larger than the slot's JPEG buffer
  struct Case {
    const char *name;
    Bytes file;
    uint32_t jpeg_size;
  };
  Case cases[] = {
      {"empty file", Bytes(), 0},
      {"not a JPEG", garbage, 3000},
      {"larger than the slot's buffer", huge, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Slot(1).image_size = 9;
    Slot(1).jpeg_size = 77;
    JpegFileInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(JpegFileSetMemory(1, Put("j.jpg", k.file).c_str(), &info), 1);
    JpegFileInfo zero{};
    EXPECT_EQ(0, std::memcmp(&info, &zero, sizeof info));
    EXPECT_EQ(Slot(1).image_size, 0u);
    EXPECT_EQ(Slot(1).jpeg_size, k.jpeg_size);
  }
  JpegFileInfo untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(JpegFileSetMemory(1, dir_.file("none.jpg").c_str(), &untouched), 0);
  EXPECT_EQ(untouched.width, static_cast<int32_t>(0xABABABAB));
}

TEST_F(Loaders, BitmapFormat) {
  Bytes full = draw_test::PatternBmp(20, 10, 4);
  BITMAPINFOHEADER h;
  EXPECT_EQ(get_bitmapfmt(Put("a.bmp", full).c_str(), &h), 1);
  EXPECT_EQ(0, std::memcmp(&h, full.data() + 14, 40));
  for (const Bytes &bad : {Bytes(full.begin(), full.begin() + 53), Bytes(full.begin(), full.begin() + 10),
                           Bytes{'X', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}) {
    std::memset(&h, 0xCD, sizeof h);
    EXPECT_EQ(get_bitmapfmt(Put("b.bmp", bad).c_str(), &h), 0);
    EXPECT_EQ(h.biWidth, static_cast<LONG>(0xCDCDCDCD));
  }
  EXPECT_EQ(get_bitmapfmt(dir_.file("none.bmp").c_str(), &h), 0);
}

TEST_F(Loaders, FileDisplayDrawsOrRefuses) {
  HWND w = gui_test::make_window(40, 30);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(BitFileDisp(w, dir_.file("none.bmp").c_str()), 0);
  EXPECT_EQ(BitFileDisp(w, Put("a.bmp", draw_test::PatternBmp(40, 30, 5)).c_str()), 1);
  EXPECT_TRUE(draw_test::ShowsPattern(w, 40, 30, 40, 30, 5));
  // More than 922,600 bytes after the file header: nothing is drawn.
  Bytes big = draw_test::PatternBmp(640, 481, 6);
  ASSERT_GT(big.size() - 14, 922600u);
  EXPECT_EQ(BitFileDisp(w, Put("b.bmp", big).c_str()), 0);
  EXPECT_TRUE(draw_test::ShowsPattern(w, 40, 30, 40, 30, 5));
  // A header promising more pixels than the file holds draws nothing either.
  Bytes lying = draw_test::PatternBmp(40, 30, 6);
  test_images::put_u32(lying, 14 + 8, 3000);  // biHeight
  EXPECT_EQ(BitFileDisp(w, Put("c.bmp", lying).c_str()), 0);
  EXPECT_TRUE(draw_test::ShowsPattern(w, 40, 30, 40, 30, 5));
  DestroyWindow(w);
  gui_test::pump();
}

}  // namespace
