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

// Writes small BMP and JPEG files into a scratch directory, hands them to the loaders, and checks
// return values, slot fields and window pixels. Return value and outcome are checked apart:
// BitMapSetMemry and JpegFileSetMemory give 1 even for content they reject, which shows as a zero
// image_size, while a missing file gives 0. SetUp starts the library before the slots, and
// Dll_End_Rtn ends both. Marker values planted before many of the calls tell a field that was
// written from one left alone.
class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    Dll_Start_Rtn();
    ASSERT_EQ(BitDispInit(nullptr), 1);
  }
  void TearDown() override { Dll_End_Rtn(); }
  // A second call with the same name replaces the file, which the case loops rely on.
  std::string Put(const std::string &name, const Bytes &bytes) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(draw_test::WriteFile(path, bytes));
    return path;
  }
  // Gives the live slot by reference, so that tests can plant values in it as well as read it; n
  // must be 0 to 6.
  DisplaySlot &Slot(int n) { return bit_disp_state.slots[n]; }
  test_support::ScratchDir dir_;
};

// A BMP file image whose bfSize says `size`, with `actual` bytes present in all.
Bytes BmpClaiming(uint32_t size, size_t actual) {
  // The 8 x 8 pattern is 54 + 8 * 24 = 246 bytes, so the resize cuts it for 200 and pads it with
  // 0x11 for 1500015. The size field at offset 2 is written last and need not agree with the
  // length.
  Bytes b = draw_test::PatternBmp(8, 8, 1);
  b.resize(actual, 0x11);
  test_images::put_u32(b, 2, size);
  return b;
}

TEST_F(Loaders, BmpCases) {
  Bytes full = draw_test::PatternBmp(640, 480, 2);
  // 640 * 3 = 1920 bytes a row, times 480 rows, plus 54 header bytes. A slot holds the file
  // without its 14-byte file header, hence 921640 in the first case.
  ASSERT_EQ(full.size(), 921654u);
  struct Case {
    const char *name;
    Bytes file;
    uint32_t image_size;
  };
  Bytes not_bm = full;
  not_bm[0] = 'X';
  // The valid file must stay first, because the check after the loop expects its header to be
  // still in the buffer. The 1500015-byte file really holds all it claims, so its refusal comes
  // from the 1500001 bytes left after the file header, not from a short file.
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
  // Rejected loads set the size to 0 but leave these bytes. The two BmpClaiming files carry an 8 x
  // 8 header, so a copy made before their refusal would show here.
  EXPECT_EQ(0, std::memcmp(Slot(3).image, full.data() + 14, 40));  // the last good load's header
}

TEST_F(Loaders, BmpLoadKeepsTheSlotsJpegAndRefusals) {
  // A planted size with no JPEG behind it: the BMP load has to leave it as it is.
  Slot(2).jpeg_size = 1234;
  std::string path = Put("a.bmp", draw_test::PatternBmp(16, 16, 3));
  EXPECT_EQ(BitMapSetMemry(2, path.c_str()), 1);
  EXPECT_EQ(Slot(2).jpeg_size, 1234u);
  EXPECT_EQ(BitMapSetMemry(2, dir_.file("missing.bmp").c_str()), 0);
  // The load before this one filled the slot, so the zero shows that a file which cannot be opened
  // empties it too.
  EXPECT_EQ(Slot(2).image_size, 0u);
  EXPECT_EQ(BitMapSetMemry(7, path.c_str()), 0);
  EXPECT_EQ(BitMapSetMemry(-1, path.c_str()), 0);
  // Ends the slots early, so that the same good path and a valid slot number are refused for want
  // of set-up alone.
  BitDispEnd();
  EXPECT_EQ(BitMapSetMemry(2, path.c_str()), 0);
  JpegFileInfo info;
  EXPECT_EQ(JpegFileSetMemory(2, path.c_str(), &info), 0);
}

TEST_F(Loaders, JpegDecodedFillsTheRecordAndKeepsTheFileBytes) {
  Bytes jpeg = draw_test::CameraJpeg(320, 240, 7);
  ASSERT_FALSE(jpeg.empty());
  JpegFileInfo info;
  // A field the loader failed to fill would keep 0xAB bytes and miss the values expected below.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(JpegFileSetMemory(4, Put("f.jpg", jpeg).c_str(), &info), 1);
  EXPECT_EQ(info.file_size, jpeg.size());
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.pixel_bytes, 320u * 240 * 3);
  // 40 header bytes + 230400 pixel bytes = 230440; rows of 960 bytes need no padding.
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
  // jpeg_size is the size expected afterwards: bytes that fit the slot are kept and counted even
  // when they do not decode (3000), while a file too large for the buffer leaves 0.
  Case cases[] = {
      {"empty file", Bytes(), 0},
      {"not a JPEG", garbage, 3000},
      {"larger than the slot's buffer", huge, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Non-zero sizes from an imaginary earlier load, so that the zeros expected below must have
    // been written by this call.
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
  // A missing file returns 0 and leaves the caller's record as it was, unlike undecodable content,
  // which returns 1 and zeroes it.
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
  // 53 bytes is one short of the two headers (14 + 40), 10 bytes ends inside the file header, and
  // the last file has the wrong signature.
  for (const Bytes &bad : {Bytes(full.begin(), full.begin() + 53), Bytes(full.begin(), full.begin() + 10),
                           Bytes{'X', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}) {
    std::memset(&h, 0xCD, sizeof h);
    EXPECT_EQ(get_bitmapfmt(Put("b.bmp", bad).c_str(), &h), 0);
    // The 0xCD filling is still there, so a refusal does not touch the caller's header.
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
  // 1920 * 481 + 40 = 923560 bytes, just over the limit with one row more than 640 x 480.
  ASSERT_GT(big.size() - 14, 922600u);
  EXPECT_EQ(BitFileDisp(w, Put("b.bmp", big).c_str()), 0);
  // The refused files use seed 6, so the window still showing seed 5 proves that nothing was drawn
  // over it.
  EXPECT_TRUE(draw_test::ShowsPattern(w, 40, 30, 40, 30, 5));
  // A header promising more pixels than the file holds draws nothing either.
  Bytes lying = draw_test::PatternBmp(40, 30, 6);
  // 3000 rows of 120 bytes would need 360000 pixel bytes, and the file has 3600.
  test_images::put_u32(lying, 14 + 8, 3000);  // biHeight
  EXPECT_EQ(BitFileDisp(w, Put("c.bmp", lying).c_str()), 0);
  EXPECT_TRUE(draw_test::ShowsPattern(w, 40, 30, 40, 30, 5));
  DestroyWindow(w);
  gui_test::pump();
}

// A BMP file of the block pattern in 16 or 32 bits per pixel: BI_RGB (5-5-5, or 8-8-8 and an
// unused byte) or BI_BITFIELDS with the given masks after the header. The pattern's channels
// are 0 or 255, which every channel width holds exactly.
Bytes PackedPatternBmp(int width, int height, int seed, int bits, DWORD compression, const DWORD masks[3]) {
  DWORD rgb555[3] = {0x7C00, 0x03E0, 0x001F}, rgb888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  // Without BI_BITFIELDS the masks argument is not read, so callers may pass null.
  const DWORD *m = compression == BI_BITFIELDS ? masks : bits == 16 ? rgb555 : rgb888;
  const uint32_t table = compression == BI_BITFIELDS ? 12 : 0;
  // Rows are padded to 4 bytes: 41 pixels of 16 bits take 82 bytes and get a stride of 84.
  const int stride = (width * bits / 8 + 3) & ~3;
  // Pixels start at 66 when the 12 bytes of masks follow the header, at 54 otherwise.
  const uint32_t off = 14 + 40 + table, size = off + static_cast<uint32_t>(stride * height);
  Bytes b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  test_images::put_u32(b, 2, size);
  test_images::put_u32(b, 10, off);
  BITMAPINFOHEADER h{40, width, height, 1, static_cast<WORD>(bits), compression, 0, 0, 0, 0, 0};
  std::memcpy(b.data() + 14, &h, 40);
  if (table != 0) std::memcpy(b.data() + 54, masks, 12);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      COLORREF c = draw_test::PatternAt(x, y, seed);
      // A channel is either off or full, so its whole mask is taken or left out; pure red in 5-6-5
      // gives 0xF800.
      uint32_t v = (GetRValue(c) ? m[0] : 0) | (GetGValue(c) ? m[1] : 0) | (GetBValue(c) ? m[2] : 0);
      // A positive height means the bottom row comes first, so picture row 0 lands in the last
      // stored row.
      uint8_t *p = b.data() + off + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * (bits / 8);
      // Low byte first: 0xF800 is stored as 00 F8.
      for (int k = 0; k < bits / 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
    }
  return b;
}

// Whole 16- and 32-bit BMP files are drawn as DrawDib draws them (555 and 565 through
// BI_BITFIELDS among them); an odd width gives 16-bit rows padding.
TEST_F(Loaders, FileDisplayDrawsSixteenAndThirtyTwoBitFiles) {
  const DWORD m555[3] = {0x7C00, 0x03E0, 0x001F}, m565[3] = {0xF800, 0x07E0, 0x001F},
              m888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    const char *what;
    int bits;
    DWORD compression;
    const DWORD *masks;
  } cases[] = {{"16-bit BI_RGB (5-5-5)", 16, BI_RGB, nullptr},
               {"16-bit BI_BITFIELDS 5-6-5", 16, BI_BITFIELDS, m565},
               {"16-bit BI_BITFIELDS 5-5-5", 16, BI_BITFIELDS, m555},
               {"32-bit BI_RGB", 32, BI_RGB, nullptr},
               {"32-bit BI_BITFIELDS", 32, BI_BITFIELDS, m888}};
  const int w = 41, h = 30;
  HWND window = gui_test::make_window(w, h);
  ASSERT_NE(window, nullptr);
  int seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new pattern for each case, so that the picture left by the one before cannot pass for this
    // one.
    ++seed;
    EXPECT_EQ(BitFileDisp(window, Put("packed.bmp", PackedPatternBmp(w, h, seed, c.bits, c.compression, c.masks)).c_str()),
              1);
    EXPECT_TRUE(draw_test::ShowsPattern(window, w, h, w, h, seed));
  }
  // A file cut inside its pixels is still refused.
  Bytes cut = PackedPatternBmp(w, h, 9, 16, BI_BITFIELDS, m565);
  cut.resize(cut.size() - 10);
  // The size field is made to agree with the shortened file (2586 - 10 = 2576 bytes), which leaves
  // the missing pixels as the reason for refusal. The window keeps the last case's pattern.
  test_images::put_u32(cut, 2, static_cast<uint32_t>(cut.size()));
  EXPECT_EQ(BitFileDisp(window, Put("cut.bmp", cut).c_str()), 0);
  EXPECT_TRUE(draw_test::ShowsPattern(window, w, h, w, h, seed));
  DestroyWindow(window);
  gui_test::pump();
}

}  // namespace
