// The video driver's pieces: its MS Video 1 decoder against the reference decoder on frames of
// our compressor (key and delta frames, every block mode, cut frames), natively and on Windows;
// on Windows also the driver itself as the system opens it once registered: compression,
// decompression of what it compressed, I420/IYUV to 24-bit, and its registry entries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "msvideo1_reference.h"
#include "vfw/msvideo1_encoder.h"
#include "vfw_driver/msvideo1_decoder.h"
#ifdef _WIN32
#include <windows.h>
#include <vfw.h>
#endif

namespace {

constexpr int kW = 64, kH = 48;

// A picture with flat areas, edges and noise, moving with t: every block mode occurs.
std::vector<uint8_t> Picture(int t) {
  std::mt19937 rng(static_cast<uint32_t>(t));
  std::vector<uint8_t> bgr(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t *p = bgr.data() + (static_cast<std::size_t>(y) * kW + x) * 3;
      const bool square = x >= 8 + t && x < 24 + t && y >= 8 && y < 24;
      p[0] = square ? 250 : static_cast<uint8_t>(x * 4);
      p[1] = square ? 30 : static_cast<uint8_t>(y * 5);
      p[2] = x > 40 ? static_cast<uint8_t>(rng()) : 90;
    }
  return bgr;
}

TEST(CapmsvcDecoder, ShowsWhatTheReferenceDecoderShows) {
  capwin::Msv1Encoder e;
  ASSERT_TRUE(capwin::msv1_encoder_init(e, kW, kH, 6500));
  capmsvc::Msv1Picture ours;
  ASSERT_TRUE(capmsvc::msv1_picture_init(ours, kW, kH));
  msv1_reference::Picture ref(kW, kH);
  std::vector<uint8_t> coded(capwin::msv1_max_frame_bytes(kW, kH));
  for (int t = 0; t < 10; ++t) {
    SCOPED_TRACE(t);
    std::vector<uint8_t> in = Picture(t);
    std::size_t n = capwin::msv1_encode_frame(e, in.data(), kW * 3, t % 7 == 0, coded.data());
    ASSERT_TRUE(capmsvc::msv1_decode_frame(coded.data(), n, ours));
    ASSERT_TRUE(msv1_reference::decode(coded.data(), n, ref));
    EXPECT_EQ(ours.pixels, ref.pixels);
    std::vector<uint8_t> bgr(in.size());
    capmsvc::msv1_picture_to_bgr(ours, bgr.data(), kW * 3);
    EXPECT_EQ(bgr, msv1_reference::to_bgr(ref));
  }
}

TEST(CapmsvcDecoder, RefusesCutFramesAndSkipsPastTheEnd) {
  capwin::Msv1Encoder e;
  ASSERT_TRUE(capwin::msv1_encoder_init(e, kW, kH, 6500));
  std::vector<uint8_t> coded(capwin::msv1_max_frame_bytes(kW, kH));
  std::vector<uint8_t> in = Picture(3);
  std::size_t n = capwin::msv1_encode_frame(e, in.data(), kW * 3, true, coded.data());
  capmsvc::Msv1Picture pic;
  ASSERT_TRUE(capmsvc::msv1_picture_init(pic, kW, kH));
  // Cut anywhere: never a read past the given bytes (the sanitizer build watches), never success.
  for (std::size_t cut = 0; cut + 1 < n; cut += 7) {
    std::vector<uint8_t> part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(capmsvc::msv1_decode_frame(part.data(), part.size(), pic)) << cut;
  }
  const uint8_t too_far[2] = {0xFF, 0x87};  // skip 1023 blocks of 192
  EXPECT_FALSE(capmsvc::msv1_decode_frame(too_far, 2, pic));
  const uint8_t all[2] = {0xC0, 0x84};  // skip exactly the 192 blocks
  EXPECT_TRUE(capmsvc::msv1_decode_frame(all, 2, pic));
  EXPECT_FALSE(capmsvc::msv1_picture_init(pic, 62, 48));
}

// 8-bit mode (palette indices), which the decode-only driver we replace plays too: a 2-colour
// block, a fill, a skip that keeps both, and an 8-colour block with a pair per quarter.
TEST(CapmsvcDecoder, EightBitModeBlocks) {
  capmsvc::Msv1Picture pic;
  ASSERT_TRUE(capmsvc::msv1_picture_init(pic, 8, 4));
  auto at = [&](int x, int y) { return pic.pixels[static_cast<std::size_t>(y) * 8 + x]; };
  const uint8_t first[] = {0x01, 0x00, 3, 7,  // flags 0x0001: bottom-left pixel 3, the rest 7
                           9, 0x80};          // fill with 9
  ASSERT_TRUE(capmsvc::msv1_decode_frame8(first, sizeof first, pic));
  EXPECT_EQ(at(0, 0), 3);
  EXPECT_EQ(at(1, 0), 7);
  EXPECT_EQ(at(3, 3), 7);
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) EXPECT_EQ(at(x, y), 9);
  const uint8_t skip[] = {0x02, 0x84};
  ASSERT_TRUE(capmsvc::msv1_decode_frame8(skip, sizeof skip, pic));
  EXPECT_EQ(at(0, 0), 3);
  EXPECT_EQ(at(5, 2), 9);
  // 8 colours, flags 0x9021: pixels (0,0), (1,1), (0,3), (3,3) take their pair's first colour.
  const uint8_t eight[] = {0x21, 0x90, 10, 11, 20, 21, 30, 31, 40, 41, 0x01, 0x84};
  ASSERT_TRUE(capmsvc::msv1_decode_frame8(eight, sizeof eight, pic));
  EXPECT_EQ(at(0, 0), 10);
  EXPECT_EQ(at(1, 0), 11);
  EXPECT_EQ(at(1, 1), 10);
  EXPECT_EQ(at(2, 0), 21);
  EXPECT_EQ(at(0, 3), 30);
  EXPECT_EQ(at(1, 3), 31);
  EXPECT_EQ(at(3, 3), 40);
  EXPECT_EQ(at(2, 2), 41);
  EXPECT_EQ(at(6, 1), 9);
  // Cut inside a block's colours: refused, never read past.
  EXPECT_FALSE(capmsvc::msv1_decode_frame8(eight, 5, pic));
  const uint8_t palette[4 * 12] = {};
  std::vector<uint8_t> bgr(8 * 4 * 3, 1);
  capmsvc::msv1_picture8_to_bgr(pic, palette, 12, bgr.data(), 8 * 3);
  EXPECT_EQ(bgr[3 * 4], 0) << "index 9 within the 12 colours";
}

#ifdef _WIN32
BITMAPINFOHEADER Header(LONG w, LONG h, WORD bits, DWORD compression) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  return b;
}

// Registered (the suite's prefix registers it, as a user does), the driver is what the system
// opens for MS Video 1 compression and decompression: what it compresses it decompresses to the
// picture the reference decoder shows, key frames as asked and every 7th.
TEST(CapmsvcDriver, CompressesAndDecompressesAsTheSystemsDriver) {
  HIC c = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'), ICMODE_COMPRESS);
  HIC d = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'), ICMODE_DECOMPRESS);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  BITMAPINFOHEADER in = Header(kW, kH, 24, BI_RGB), out{}, shown = Header(kW, kH, 24, BI_RGB);
  ASSERT_EQ(ICCompressQuery(c, &in, nullptr), ICERR_OK);
  ASSERT_EQ(ICCompressGetFormat(c, &in, &out), ICERR_OK);
  ASSERT_EQ(ICCompressBegin(c, &in, &out), ICERR_OK);
  ASSERT_EQ(ICDecompressQuery(d, &out, &shown), ICERR_OK);
  ASSERT_EQ(ICDecompressBegin(d, &out, &shown), ICERR_OK);
  std::vector<uint8_t> coded(static_cast<std::size_t>(ICCompressGetSize(c, &in, &out)));
  msv1_reference::Picture ref(kW, kH);
  std::vector<uint8_t> pixels(static_cast<std::size_t>(kW) * kH * 3);
  for (LONG t = 0; t < 9; ++t) {
    SCOPED_TRACE(t);
    std::vector<uint8_t> picture = Picture(static_cast<int>(t));
    DWORD ckid = 0, flags = 0;
    BITMAPINFOHEADER frame = out;
    ASSERT_EQ(ICCompress(c, t == 3 ? ICCOMPRESS_KEYFRAME : 0, &frame, coded.data(), &in, picture.data(), &ckid, &flags,
                         t, 0, 6500, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ((flags & AVIIF_KEYFRAME) != 0, t == 0 || t == 3) << "asked at 3, then 7 past the last";
    ASSERT_TRUE(msv1_reference::decode(coded.data(), frame.biSizeImage, ref));
    ASSERT_EQ(ICDecompress(d, 0, &frame, coded.data(), &shown, pixels.data()), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(pixels, msv1_reference::to_bgr(ref));
  }
  ICCompressEnd(c);
  ICDecompressEnd(d);
  ICClose(c);
  ICClose(d);
}

// An 8-bit MS Video 1 frame is shown through the palette after its header.
TEST(CapmsvcDriver, DecompressesEightBitModeThroughItsPalette) {
  HIC d = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'S', 'V', 'C'), ICMODE_DECOMPRESS);
  ASSERT_NE(d, nullptr);
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[2];
  } in{};
  in.h = Header(4, 4, 8, mmioFOURCC('C', 'R', 'A', 'M'));
  in.h.biClrUsed = 2;
  in.h.biSizeImage = 4;
  in.colours[0] = RGBQUAD{10, 20, 30, 0};
  in.colours[1] = RGBQUAD{200, 150, 100, 0};
  const uint8_t frame[4] = {0x01, 0x00, 0, 1};  // bottom-left pixel colour 0, the rest colour 1
  BITMAPINFOHEADER out{};
  ASSERT_EQ(ICDecompressGetFormat(d, &in.h, &out), ICERR_OK);
  ASSERT_EQ(ICDecompressBegin(d, &in.h, &out), ICERR_OK);
  uint8_t rgb[4 * 12];
  ASSERT_EQ(ICDecompress(d, 0, &in.h, const_cast<uint8_t *>(frame), &out, rgb), static_cast<DWORD>(ICERR_OK));
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[2], 30);
  EXPECT_EQ(rgb[3], 200);
  EXPECT_EQ(rgb[3 * 12 + 9 + 2], 100);
  ICDecompressEnd(d);
  ICClose(d);
}

// I420 and IYUV go to 24-bit pixels by BT.601, bottom row first.
TEST(CapmsvcDriver, DecompressesYuvToRgb) {
  for (DWORD fourcc : {mmioFOURCC('I', '4', '2', '0'), mmioFOURCC('I', 'Y', 'U', 'V')}) {
    HIC d = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_DECOMPRESS);
    ASSERT_NE(d, nullptr);
    BITMAPINFOHEADER in = Header(4, 2, 12, fourcc), out{};
    in.biSizeImage = 12;
    ASSERT_EQ(ICDecompressGetFormat(d, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biBitCount, 24);
    EXPECT_EQ(out.biCompression, static_cast<DWORD>(BI_RGB));
    const uint8_t yuv[12] = {16, 81, 145, 235, 60, 100, 200, 235, 128, 128, 128, 128};
    uint8_t rgb[2 * 12];
    ASSERT_EQ(ICDecompress(d, 0, &in, const_cast<uint8_t *>(yuv), &out, rgb), static_cast<DWORD>(ICERR_OK));
    // Grey chroma: every channel is (298 (Y - 16) + 128) >> 8, clamped; row 0 of the output is
    // the picture's bottom row (Y 60, 100, 200, 235).
    const int bottom[4] = {60, 100, 200, 235}, top[4] = {16, 81, 145, 235};
    for (int x = 0; x < 4; ++x) {
      auto grey = [](int y) { int v = (298 * (y - 16) + 128) >> 8; return v > 255 ? 255 : v < 0 ? 0 : v; };
      EXPECT_EQ(rgb[3 * x], grey(bottom[x])) << x;
      EXPECT_EQ(rgb[12 + 3 * x + 2], grey(top[x])) << x;
    }
    EXPECT_EQ(ICCompressQuery(d, &out, nullptr), ICERR_BADFORMAT) << "YUV is only decompressed";
    ICClose(d);
  }
}
#endif

}  // namespace
