// Our Microsoft Video 1 compressor on every vector unit the processor has (plain, SSE2, AVX2)
// and on several threads: the same fits and the same bytes as one thread of the plain code. Built
// natively and for 32-bit Windows (run under Wine), where the vector units are chosen at run time
// as in the DLLs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera_frames.h"
#include "msvideo1_pictures.h"
#include "vfw/msvideo1_encoder.h"

namespace {

using msv1_pictures::mode_mix;
using msv1_pictures::noise;
using msv1_pictures::picture;
using msv1_pictures::Pixels;

// Block rows coded by several threads, and by each row coder the processor has (plain, SSE2,
// AVX2, each with its own block loading, colour fitting and painting), give the bytes and the
// pictures one thread of the plain coder gives, frame after frame: key frames, delta frames with
// runs of skips that cross row ends and runs longer than one code holds, and noise at the best
// quality, where every block is fitted with two and eight colours (values at 0 and 255 and
// clusters left empty included).
TEST(Msvideo1Encoder, ThreadsAndVectorUnitsGiveTheSameBytes) {
  struct Case {
    const char *what;
    int w, h;
    uint32_t quality;
  } cases[] = {{"camera", 320, 240, 6500},      {"mixed modes", 96, 64, 6500}, {"one block row", 64, 4, 6500},
               {"wide and still", 4800, 8, 6500}, {"noise", 64, 48, 10000},     {"dark noise", 64, 48, 6500}};
  std::vector<capwin::Msv1Isa> isas = {capwin::Msv1Isa::Plain};
  if (capwin::msv1_best_isa() != capwin::Msv1Isa::Plain) isas.push_back(capwin::Msv1Isa::Sse2);
  if (capwin::msv1_best_isa() == capwin::Msv1Isa::Avx2) isas.push_back(capwin::Msv1Isa::Avx2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pixels> frames;
    for (int i = 0; i < 8; ++i) {
      const std::string what = c.what;
      if (what == "mixed modes") frames.push_back(mode_mix(c.w, c.h));
      else if (what == "wide and still") frames.push_back(picture(c.w, c.h, [](int x, int) { return x < 8 ? 0xFFFFFFu : 0x204060u; }));
      else if (what == "noise") {
        // Noise whose components are often at 0 or 255, and some blocks of one colour.
        frames.push_back(picture(c.w, c.h, [i](int x, int y) -> uint32_t {
          const uint32_t v = noise(x, y, i);
          if ((x / 4 + y / 4 + i) % 5 == 0) return 0x808080u;
          return (v & 0x10 ? 0xFF0000u : v & 0xFF0000u) | (v & 0x20 ? 0u : v & 0xFF00u) | (v & 0xFFu);
        }));
      } else if (what == "dark noise") {
        frames.push_back(picture(c.w, c.h, [i](int x, int y) { return (noise(x, y, i) & 0x3F3F3Fu) + 0x080808u; }));
      } else {
        frames.push_back(camera_frames::frame(c.w, c.h, i, i % 3 == 0 ? 0 : 3));
      }
    }
    const std::size_t row = camera_frames::row_bytes(c.w);
    auto code = [&](capwin::Msv1Isa isa, int threads) {
      const capwin::Msv1Isa before = capwin::msv1_use_isa(isa);
      capwin::Msv1Encoder e;
      e.threads = threads;
      EXPECT_TRUE(capwin::msv1_encoder_init(e, c.w, c.h, c.quality));
      std::vector<uint8_t> out(capwin::msv1_max_frame_bytes(c.w, c.h)), all;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        std::size_t n = capwin::msv1_encode_frame(e, frames[i].data(), static_cast<std::ptrdiff_t>(row), i % 7 == 0,
                                                  out.data());
        all.insert(all.end(), out.begin(), out.begin() + n);
        // The picture the encoder holds for the next frame, as painted from its codes.
        std::vector<uint8_t> shown(static_cast<std::size_t>(c.w) * c.h * 3);
        capwin::msv1_reference_picture(e, shown.data(), static_cast<std::ptrdiff_t>(c.w) * 3);
        all.insert(all.end(), shown.begin(), shown.end());
      }
      capwin::msv1_use_isa(before);
      return all;
    };
    const std::vector<uint8_t> single = code(capwin::Msv1Isa::Plain, 1);
    for (capwin::Msv1Isa isa : isas)
      for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        SCOPED_TRACE(static_cast<int>(isa));
        EXPECT_TRUE(code(isa, threads) == single);
      }
  }
}

// An encoder made ready again for another size (as a driver is when the frames it is given change
// size) codes the new size as a fresh encoder does, on several threads: smaller pictures, then
// larger ones than its threads were started for.
TEST(Msvideo1Encoder, ThreadsFollowTheEncodersSize) {
  const int sizes[][2] = {{320, 240}, {64, 48}, {320, 240}, {640, 480}};
  capwin::Msv1Encoder reused;
  reused.threads = 3;
  for (const auto &size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    capwin::Msv1Encoder fresh;
    fresh.threads = 1;
    ASSERT_TRUE(capwin::msv1_encoder_init(reused, w, h, 6500));
    ASSERT_TRUE(capwin::msv1_encoder_init(fresh, w, h, 6500));
    std::vector<uint8_t> a(capwin::msv1_max_frame_bytes(w, h)), b(a.size());
    for (int i = 0; i < 3; ++i) {
      const Pixels frame = camera_frames::frame(w, h, i, 3);
      const auto row = static_cast<std::ptrdiff_t>(camera_frames::row_bytes(w));
      const std::size_t n = capwin::msv1_encode_frame(reused, frame.data(), row, i == 0, a.data());
      ASSERT_EQ(n, capwin::msv1_encode_frame(fresh, frame.data(), row, i == 0, b.data()));
      EXPECT_EQ(0, std::memcmp(a.data(), b.data(), n)) << "frame " << i;
    }
  }
}

// Each unit's block loading and colour fitting gives the plain code's sums, colours, masks and
// errors exactly, on blocks made to meet the edge cases (one colour, 0 and 255, a single odd
// pixel, quads of one colour beside noisy ones) and on many random ones.
TEST(Msvideo1Encoder, VectorUnitsFitBlocksAsThePlainCodeDoes) {
  std::vector<capwin::Msv1Isa> isas;
  if (capwin::msv1_best_isa() != capwin::Msv1Isa::Plain) isas.push_back(capwin::Msv1Isa::Sse2);
  if (capwin::msv1_best_isa() == capwin::Msv1Isa::Avx2) isas.push_back(capwin::Msv1Isa::Avx2);
  if (isas.empty()) GTEST_SKIP() << "the processor has no vector unit of ours";
  std::vector<std::vector<uint8_t>> blocks;
  auto block_of = [&](auto f) {
    std::vector<uint8_t> b(48);
    for (int i = 0; i < 48; ++i) b[i] = static_cast<uint8_t>(f(i));
    blocks.push_back(b);
  };
  block_of([](int) { return 0; });
  block_of([](int) { return 255; });
  block_of([](int i) { return (i / 3) % 2 ? 255 : 0; });
  block_of([](int i) { return i / 3 == 5 ? 255 : 0; });
  block_of([](int i) { return i / 3 == 15 ? 0 : 200; });
  block_of([](int i) { return (i / 3) * 17; });
  block_of([](int i) { return i % 3 == 1 ? 255 : (i / 12) * 80; });
  block_of([](int i) { return (i / 3) % 4 < 2 ? 37 : static_cast<int>(noise(i, 1, 2) & 255); });
  for (int salt = 0; salt < 20000; ++salt)
    block_of([salt](int i) {
      const uint32_t v = noise(i, salt, 7);
      switch (salt % 4) {
        case 0: return static_cast<int>(v & 255);
        case 1: return v & 0x100 ? (v & 0x200 ? 255 : 0) : static_cast<int>(v & 255);
        case 2: return static_cast<int>(8 + (v & 31));
        default: return static_cast<int>(128 + (v & 15)) - static_cast<int>((v >> 8) & 15);
      }
    });
  for (std::size_t n = 0; n < blocks.size(); ++n) {
    const capwin::Msv1BlockFits want = capwin::msv1_fit_block(capwin::Msv1Isa::Plain, blocks[n].data());
    for (capwin::Msv1Isa isa : isas) {
      const capwin::Msv1BlockFits got = capwin::msv1_fit_block(isa, blocks[n].data());
      ASSERT_EQ(0, std::memcmp(got.sum, want.sum, sizeof want.sum)) << "block " << n << " unit " << static_cast<int>(isa);
      ASSERT_EQ(got.two[0], want.two[0]) << "block " << n << " unit " << static_cast<int>(isa);
      ASSERT_EQ(got.two[1], want.two[1]) << "block " << n;
      ASSERT_EQ(got.two_mask, want.two_mask) << "block " << n;
      ASSERT_EQ(got.two_error, want.two_error) << "block " << n;
      for (int q = 0; q < 4; ++q) {
        ASSERT_EQ(got.quad[q][0], want.quad[q][0]) << "block " << n << " quad " << q;
        ASSERT_EQ(got.quad[q][1], want.quad[q][1]) << "block " << n << " quad " << q;
        ASSERT_EQ(got.quad_mask[q], want.quad_mask[q]) << "block " << n << " quad " << q;
        ASSERT_EQ(got.quad_error[q], want.quad_error[q]) << "block " << n << " quad " << q;
      }
    }
  }
}

}  // namespace
