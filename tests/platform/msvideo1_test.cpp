// Our Microsoft Video 1 compressor: what it codes decodes (by the reference decoder and by
// ffmpeg's) to exactly the picture it keeps as its reference; every block mode appears and
// reads the same in both decoders; colours round to the nearest RGB555 value; quality trades
// bytes for error in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "camera_frames.h"
#include "msvideo1_pictures.h"
#include "msvideo1_reference.h"
#include "test_support.h"
#include "vfw/msvideo1_encoder.h"

namespace {

using msv1_pictures::mode_mix;
using msv1_pictures::noise;
using msv1_pictures::picture;
using msv1_pictures::Pixels;

// Codes frames in order and checks each against the reference decoder, returning the coded
// frames. Keys every key_every frames.
std::vector<std::vector<uint8_t>> code_and_check(int w, int h, const std::vector<Pixels> &frames, uint32_t quality,
                                                 int key_every, msv1_reference::ModeCounts *counts) {
  capwin::Msv1Encoder e;
  EXPECT_TRUE(capwin::msv1_encoder_init(e, w, h, quality));
  std::vector<uint8_t> out(capwin::msv1_max_frame_bytes(w, h));
  msv1_reference::Picture decoded(w, h);
  std::vector<std::vector<uint8_t>> coded;
  const std::size_t row = camera_frames::row_bytes(w);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::size_t n = capwin::msv1_encode_frame(e, frames[i].data(), static_cast<std::ptrdiff_t>(row),
                                              i % key_every == 0, out.data());
    EXPECT_LE(n, out.size());
    EXPECT_GE(n, 4u);
    EXPECT_EQ(out[n - 2] | out[n - 1], 0) << "frame ends with the end code";
    EXPECT_TRUE(msv1_reference::decode(out.data(), n - 2, decoded, counts)) << "frame " << i;
    std::vector<uint8_t> shown = msv1_reference::to_bgr(decoded);
    Pixels kept(row * h);
    capwin::msv1_reference_picture(e, kept.data(), static_cast<std::ptrdiff_t>(row));
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(0, std::memcmp(shown.data() + y * w * 3, kept.data() + y * row, w * 3)) << "frame " << i << " row " << y;
    coded.emplace_back(out.begin(), out.begin() + n);
  }
  return coded;
}

TEST(Msvideo1Encoder, ReferenceIsWhatTheDecoderShows) {
  struct Case {
    const char *what;
    int w, h;
    uint32_t quality;
  } cases[] = {{"one block", 4, 4, 6500},       {"a strip", 64, 4, 10000}, {"tall", 4, 64, 0},
               {"mixed modes", 96, 64, 6500},   {"camera", 160, 120, 6500}, {"camera, best", 160, 120, 10000},
               {"camera, worst", 160, 120, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pixels> frames;
    for (int i = 0; i < 9; ++i) {
      if (c.w >= 96) {
        frames.push_back(std::string(c.what).rfind("camera", 0) == 0 ? camera_frames::frame(c.w, c.h, i)
                                                                      : mode_mix(c.w, c.h));
      } else {
        frames.push_back(picture(c.w, c.h, [i](int x, int y) { return noise(x, y, i / 3) & 0xFFFFFFu; }));
      }
    }
    code_and_check(c.w, c.h, frames, c.quality, 4, nullptr);
  }
}

TEST(Msvideo1Encoder, SizesOtherThanMultiplesOfFourAreRefused) {
  capwin::Msv1Encoder e;
  const int sizes[][2] = {{0, 4}, {4, 0}, {6, 4}, {4, 6}, {-4, 4}, {16388, 4}};
  for (const auto &s : sizes) EXPECT_FALSE(capwin::msv1_encoder_init(e, s[0], s[1], 6500)) << s[0] << "x" << s[1];
  EXPECT_TRUE(capwin::msv1_encoder_init(e, 8, 12, 6500));
}

TEST(Msvideo1Encoder, QualityMapsToLambda) {
  EXPECT_EQ(capwin::msv1_lambda_for_quality(6500), 2048);
  EXPECT_EQ(capwin::msv1_lambda_for_quality(10000), 294);
  EXPECT_EQ(capwin::msv1_lambda_for_quality(20000), 294);
  EXPECT_EQ(capwin::msv1_lambda_for_quality(5250), 4096);
  EXPECT_EQ(capwin::msv1_lambda_for_quality(0), 75281);
}

// Flat pictures code as fills of the nearest RGB555 colour (rounding: never more than 4 off),
// and a red of 1, which would read as a skip code, becomes 0 or 2.
TEST(Msvideo1Encoder, FlatPicturesRoundToTheNearestColour) {
  for (int v = 0; v < 256; v += 3) {
    const uint32_t c = (static_cast<uint32_t>(v) << 16) | (static_cast<uint32_t>(255 - v) << 8) | ((v * 7) & 255);
    msv1_reference::ModeCounts counts;
    auto coded = code_and_check(8, 8, {picture(8, 8, [c](int, int) { return c; })}, 6500, 1, &counts);
    EXPECT_EQ(counts.fill, 4) << v;
    EXPECT_EQ(counts.skipped, 0) << v;
    msv1_reference::Picture pic(8, 8);
    ASSERT_TRUE(msv1_reference::decode(coded[0].data(), coded[0].size() - 2, pic));
    const unsigned word = pic.pixels[0];
    const int red = msv1_reference::widen(word >> 10 & 31), green = msv1_reference::widen(word >> 5 & 31),
              blue = msv1_reference::widen(word & 31);
    EXPECT_NE(word >> 10 & 31, 1u) << v;
    EXPECT_LE(std::abs(red - v), (word >> 10 & 31) == 0 || (word >> 10 & 31) == 2 ? 8 : 4) << v;
    EXPECT_LE(std::abs(green - (255 - v)), 4) << v;
    EXPECT_LE(std::abs(blue - ((v * 7) & 255)), 4) << v;
  }
}

// Skips and codings are chosen along a block row together, a run of skips costing one code: a
// delta frame whose blocks all changed a little (each fill would err less than its skip) is one
// run of skips, while a larger change fills every block.
TEST(Msvideo1Encoder, ARunOfSkipsIsWeighedAsAWhole) {
  const int w = 64, h = 16;
  const Pixels before = picture(w, h, [](int, int) { return 0x848484u; });  // 132: exact in RGB555
  struct Case {
    const char *what;
    uint32_t after;
    std::size_t bytes;
  } cases[] = {{"5 brighter: one skip code", 0x898989u, 4}, {"40 brighter: 64 fills", 0xACACACu, 64 * 2 + 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto coded = code_and_check(w, h, {before, picture(w, h, [&c](int, int) { return c.after; })}, 6500, 2, nullptr);
    ASSERT_EQ(coded.size(), 2u);
    EXPECT_EQ(coded[1].size(), c.bytes);
  }
}

// Lower quality never costs more bytes, and never gives a better picture.
TEST(Msvideo1Encoder, QualityOrdersBytesAndError) {
  const int w = 160, h = 120;
  std::vector<Pixels> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(camera_frames::frame(w, h, i * 3));
  double last_psnr = 0;
  std::size_t last_bytes = 0;
  for (uint32_t q : {0u, 2500u, 5000u, 6500u, 8000u, 10000u}) {
    SCOPED_TRACE(q);
    auto coded = code_and_check(w, h, frames, q, 7, nullptr);
    std::size_t bytes = 0;
    double psnr = 0;
    msv1_reference::Picture pic(w, h);
    for (std::size_t i = 0; i < coded.size(); ++i) {
      bytes += coded[i].size();
      msv1_reference::decode(coded[i].data(), coded[i].size(), pic);
      std::vector<uint8_t> shown = msv1_reference::to_bgr(pic);
      psnr += camera_frames::psnr(shown.data(), frames[i].data(), shown.size());
    }
    psnr /= static_cast<double>(coded.size());
    EXPECT_GE(bytes, last_bytes);
    EXPECT_GE(psnr, last_psnr);
    last_bytes = bytes;
    last_psnr = psnr;
  }
  EXPECT_GT(last_psnr, 33.0) << "quality 10000 on camera frames";
}

// Every block mode, written through AVIFile, read by ffmpeg's decoder exactly as the reference
// decoder reads the stored chunks.
TEST(Msvideo1Encoder, FfmpegDecodesEveryModeAsTheReferenceDoes) {
  ASSERT_TRUE(avi_test::have_ffmpeg()) << "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
  test_support::ScratchDir dir;
  const std::string path = dir.file("modes.avi");
  avi_test::StreamSetup setup;
  setup.width = 96;
  setup.height = 64;
  setup.key_every = 4;
  std::vector<Pixels> frames;
  std::vector<long> positions;
  for (int i = 0; i < 6; ++i) {
    Pixels f = mode_mix(setup.width, setup.height);
    // Later frames change a moving band, so that delta frames mix skips with new blocks.
    for (int y = 0; y < setup.height; ++y)
      for (int x = 8 * i; x < 8 * i + 12 && x < setup.width; ++x)
        f[y * camera_frames::row_bytes(setup.width) + x * 3 + 1] ^= 0x55;
    frames.push_back(f);
    positions.push_back(i);
  }
  ASSERT_EQ(avi_test::write_msvc(path, setup, frames, positions), AVIERR_OK);

  std::vector<avi_test::Chunk> top = avi_test::parse(path);
  ASSERT_FALSE(top.empty());
  const avi_test::Chunk *movi = top[0].find("movi");
  ASSERT_NE(movi, nullptr);
  std::vector<std::vector<uint16_t>> by_ffmpeg = avi_test::ffmpeg_decode_555(path, setup.width, setup.height);
  ASSERT_EQ(by_ffmpeg.size(), frames.size());
  msv1_reference::Picture pic(setup.width, setup.height);
  msv1_reference::ModeCounts counts;
  std::size_t frame = 0;
  for (const avi_test::Chunk &c : movi->children) {
    if (c.tag != "00dc") continue;
    std::vector<uint8_t> data = avi_test::read_at(path, c.data, c.size);
    ASSERT_TRUE(msv1_reference::decode(data.data(), data.size(), pic, &counts));
    ASSERT_LT(frame, by_ffmpeg.size());
    EXPECT_EQ(pic.pixels, by_ffmpeg[frame]) << "frame " << frame;
    ++frame;
  }
  EXPECT_EQ(frame, frames.size());
  EXPECT_GT(counts.skipped, 0);
  EXPECT_GT(counts.fill, 0);
  EXPECT_GT(counts.two, 0);
  EXPECT_GT(counts.eight, 0);
}

}  // namespace
