#include "vfw/msvideo1_encoder.h"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#define CAP_MSV1_X86 1
#include <immintrin.h>
#endif

namespace capwin {
namespace {

// Inside the encoder a block's 16 pixels are held quad by quad (bottom-left, bottom-right,
// top-left, top-right 2 x 2 quads, each in row order from the bottom), so that the 8-colour
// mode works on four contiguous runs of 4. kFlagBit maps that order to the flag word's bit
// (bit y * 4 + x, y = 0 the bottom row).
constexpr std::array<uint8_t, 16> kFlagBit = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
constexpr int kTopRight = 15;  // quad-order index of the top-right pixel (flag bit 15)

constexpr int kBytesFill = 2, kBytesTwo = 6, kBytesEight = 18, kBytesSkipCode = 2;
constexpr int kMaxSkipRun = 1023;

// A 5-bit component as a decoder widens it, and the 5-bit value nearest an 8-bit value under
// that widening (rounding, not truncation; a tie goes to the lower value). The vector units use
// the same formulas lane by lane.
constexpr int widen5(int v) { return (v << 3) | (v >> 2); }
constexpr int nearest5(int x) { return (31 * x + 131) >> 8; }

constexpr bool nearest5_is_the_nearest() {
  for (int x = 0; x < 256; ++x) {
    int best = 0;
    for (int v = 1; v < 32; ++v) {
      const int d = widen5(v) - x, e = widen5(best) - x;
      if ((d < 0 ? -d : d) < (e < 0 ? -e : e)) best = v;
    }
    if (nearest5(x) != best) return false;
  }
  return true;
}
static_assert(nearest5_is_the_nearest());

struct Tables {
  uint8_t widen[32]{};
  uint8_t nearest[256]{};
  constexpr Tables() {
    for (int v = 0; v < 32; ++v) widen[v] = static_cast<uint8_t>(widen5(v));
    for (int x = 0; x < 256; ++x) nearest[x] = static_cast<uint8_t>(nearest5(x));
  }
};
constexpr Tables kTables;

// (sum + n / 2) / n for a cluster of n = 1..16 pixels (sum at most 16 x 255), by a multiply
// instead of a division: ceil(2^17 / n) is exact over that whole range (checked for every n and
// sum), and a division cost more than the rest of a 2-colour fit.
struct Reciprocals {
  uint32_t of[17];
  Reciprocals() {
    of[0] = 0;
    for (uint32_t n = 1; n <= 16; ++n) of[n] = ((1u << 17) + n - 1) / n;
  }
};
const Reciprocals kReciprocals;

inline int mean_of(int sum, int n) {
  return static_cast<int>((static_cast<uint32_t>(sum + n / 2) * kReciprocals.of[n]) >> 17);
}

// The block's pixels as 16-bit planes (quad order), aligned for the vector units.
struct Block {
  alignas(32) int16_t r[16];
  alignas(32) int16_t g[16];
  alignas(32) int16_t b[16];
};

struct Colour {
  int v[3];  // 5-bit R, G, B
  int w[3];  // widened to 8 bits
};

inline Colour quantise(int r, int g, int b) {
  Colour c;
  c.v[0] = kTables.nearest[r];
  c.v[1] = kTables.nearest[g];
  c.v[2] = kTables.nearest[b];
  for (int k = 0; k < 3; ++k) c.w[k] = kTables.widen[c.v[k]];
  return c;
}

inline uint16_t rgb555(const Colour &c) { return static_cast<uint16_t>((c.v[0] << 10) | (c.v[1] << 5) | c.v[2]); }

// Two colours for the n pixels from `first` on: split at the mean luma, move each pixel to the
// nearer cluster mean once (one Lloyd step), quantise the means, then give each pixel the nearer
// of the two quantised colours. mask bit i (relative to first) set = colour a.
struct TwoColours {
  uint16_t a, b;  // RGB555
  uint32_t mask;
  int sse;
};

// The Lloyd step's dividing plane between the means of the selected pixels (sums s, n1 of them)
// and of the others: a pixel x goes to the selected side when 2 (axis . x) > threshold.
struct Split {
  int axis[3];
  int threshold;
};

inline Split lloyd_split(const int s[3], int n1, const int total[3], int n) {
  const int n0 = n - n1;
  Split d;
  d.threshold = 0;
  for (int c = 0; c < 3; ++c) {
    const int m1 = mean_of(s[c], n1), m0 = mean_of(total[c] - s[c], n0);
    d.axis[c] = m1 - m0;
    d.threshold += d.axis[c] * (m0 + m1);
  }
  return d;
}

// The quantised means of the selected pixels (a) and of the others (b); a side without pixels
// takes the other side's colour.
inline void split_colours(const int s[3], int n1, const int total[3], int n, Colour &a, Colour &b) {
  for (int side = 0; side < 2; ++side) {
    bool selected = side == 0;
    int count = selected ? n1 : n - n1;
    if (count == 0) selected = !selected, count = n - count;
    int v[3];
    for (int c = 0; c < 3; ++c) v[c] = mean_of(selected ? s[c] : total[c] - s[c], count);
    (side == 0 ? a : b) = quantise(v[0], v[1], v[2]);
  }
}

// The plain fit, written as loops over whole arrays of lanes, with selections instead of
// branches, so that the compiler can still vectorise it where no hand-written path exists. The
// vector fits below give exactly its results.
template <int N>
inline TwoColours fit_two(const Block &p, int first) {
  const int16_t *r = p.r + first, *g = p.g + first, *b = p.b + first;
  int luma[N], sel[N], sum_luma = 0, total[3] = {0, 0, 0};
  for (int i = 0; i < N; ++i) {
    luma[i] = r[i] + 2 * g[i] + b[i];
    sum_luma += luma[i];
    total[0] += r[i];
    total[1] += g[i];
    total[2] += b[i];
  }
  for (int i = 0; i < N; ++i) sel[i] = luma[i] * N > sum_luma;

  // s: the sums of the selected pixels (colour a); the other cluster's are total - s.
  int s[3], n1;
  auto sums = [&]() {
    int sr = 0, sg = 0, sb = 0, k = 0;
    for (int i = 0; i < N; ++i) {
      const int m = -sel[i];
      sr += r[i] & m;
      sg += g[i] & m;
      sb += b[i] & m;
      k += sel[i];
    }
    s[0] = sr;
    s[1] = sg;
    s[2] = sb;
    n1 = k;
  };
  sums();
  if (n1 != 0 && n1 != N) {
    const Split d = lloyd_split(s, n1, total, N);
    int moved[N], count = 0;
    for (int i = 0; i < N; ++i) {
      moved[i] = 2 * (d.axis[0] * r[i] + d.axis[1] * g[i] + d.axis[2] * b[i]) > d.threshold;
      count += moved[i];
    }
    if (count != 0 && count != N) {
      for (int i = 0; i < N; ++i) sel[i] = moved[i];
      sums();
    }
  }
  Colour ca, cb;
  split_colours(s, n1, total, N, ca, cb);
  int use[N], sse = 0;
  for (int i = 0; i < N; ++i) {
    const int ar = r[i] - ca.w[0], ag = g[i] - ca.w[1], ab = b[i] - ca.w[2];
    const int br = r[i] - cb.w[0], bg = g[i] - cb.w[1], bb = b[i] - cb.w[2];
    const int da = ar * ar + ag * ag + ab * ab, db = br * br + bg * bg + bb * bb;
    use[i] = da < db;
    sse += da < db ? da : db;
  }
  uint32_t mask = 0;
  for (int i = 0; i < N; ++i) mask |= static_cast<uint32_t>(use[i]) << i;
  return {rgb555(ca), rgb555(cb), mask, sse};
}

inline void put16(uint8_t *&out, unsigned w) {
  out[0] = static_cast<uint8_t>(w);
  out[1] = static_cast<uint8_t>(w >> 8);
  out += 2;
}

// The flag word of a quad-order mask: kFlagBit swaps bits 2, 3 with bits 4, 5 in each byte.
constexpr unsigned flag_word(uint32_t mask) {
  return (mask & 0xC3C3u) | ((mask & 0x0C0Cu) << 2) | ((mask & 0x3030u) >> 2);
}
constexpr bool flag_word_follows_kFlagBit() {
  for (int i = 0; i < 16; ++i)
    if (flag_word(1u << i) != 1u << kFlagBit[i]) return false;
  return true;
}
static_assert(flag_word_follows_kFlagBit());

// A block as 4 rows of 12 bytes (B, G, R x 4), bottom row first, for the picture and for the
// reference, which is kept in the same layout (rows of width x 3 bytes).
struct Rows {
  const uint8_t *row[4];
};

inline void load_block(const Rows &src, Block &p) {
  for (int y = 0; y < 4; ++y) {
    const uint8_t *row = src.row[y];
    for (int x = 0; x < 4; ++x) {
      int i = ((y >> 1) * 2 + (x >> 1)) * 4 + (y & 1) * 2 + (x & 1);
      p.b[i] = row[x * 3 + 0];
      p.g[i] = row[x * 3 + 1];
      p.r[i] = row[x * 3 + 2];
    }
  }
}

// Painting a block's codes into a picture: the pixels that a decoder shows for a fill, 2-colour
// or 8-colour block as emit writes them. Colours are packed B | G << 8 | R << 16 words.
inline unsigned code_word(const uint8_t *code, int k) { return static_cast<unsigned>(code[2 * k] | (code[2 * k + 1] << 8)); }

inline uint32_t packed_bgr(unsigned rgb555) {
  return kTables.widen[rgb555 & 31] | kTables.widen[(rgb555 >> 5) & 31] << 8 | kTables.widen[(rgb555 >> 10) & 31] << 16;
}

// The block's colours (2 or 8) as packed words; false for a fill, which it paints.
inline bool paint_colours(const uint8_t *code, const Rows &px, uint32_t colours[8], bool &eight) {
  const unsigned first = code_word(code, 0);
  if (first & 0x8000u) {
    const uint32_t c = packed_bgr(first);
    uint8_t line[12];
    for (int x = 0; x < 4; ++x) std::memcpy(line + 3 * x, &c, 3);
    for (int y = 0; y < 4; ++y) std::memcpy(const_cast<uint8_t *>(px.row[y]), line, 12);
    return false;
  }
  eight = (code_word(code, 1) & 0x8000u) != 0;
  for (int k = 0; k < (eight ? 8 : 2); ++k) colours[k] = packed_bgr(code_word(code, 1 + k));
  return true;
}

// Each row's four pixels go out as one 8-byte and one 4-byte store.
static_assert(std::endian::native == std::endian::little);

inline void paint_plain(const uint8_t *code, const Rows &px) {
  uint32_t colours[8];
  bool eight = false;
  if (!paint_colours(code, px, colours, eight)) return;
  const unsigned first = code_word(code, 0);
  for (int y = 0; y < 4; ++y) {
    uint32_t p[4];
    for (int x = 0; x < 4; ++x) {
      const int pair = eight ? ((y >> 1) * 2 + (x >> 1)) * 2 : 0;
      p[x] = colours[pair + ((first >> (y * 4 + x)) & 1 ? 0 : 1)];
    }
    const uint64_t low = p[0] | static_cast<uint64_t>(p[1]) << 24 | static_cast<uint64_t>(p[2]) << 48;
    const uint32_t high = p[2] >> 16 | p[3] << 8;
    uint8_t *row = const_cast<uint8_t *>(px.row[y]);
    std::memcpy(row, &low, 8);
    std::memcpy(row + 8, &high, 4);
  }
}

// The squared error of leaving the reference's pixels in place, the sum of the squares of the
// block's own values and their sums per colour (for the fill and its error), in one pass over
// the 48 bytes.
struct BlockSums {
  int skip_sse;
  int squares;
  int sum[3];  // R, G, B
};

inline BlockSums block_sums_plain(const Rows &src, const Rows &ref, bool with_ref) {
  BlockSums s{0, 0, {0, 0, 0}};
  for (int y = 0; y < 4; ++y) {
    const uint8_t *a = src.row[y], *b = ref.row[y];
    for (int i = 0; i < 12; ++i) {
      s.squares += a[i] * a[i];
      s.sum[2 - i % 3] += a[i];
    }
    if (with_ref)
      for (int i = 0; i < 12; ++i) s.skip_sse += (a[i] - b[i]) * (a[i] - b[i]);
  }
  return s;
}

// The block work that each processor kind does its own way; every kind gives the same results.
// sums: the block's sums (BlockSums); load: the pixels as planes; two: the 2-colour fit of the whole block
// (given those sums and the sum of the squares of its values); quads: the 2-colour fits of the
// four quads (the 8-colour mode), returning their summed error.
struct PlainKernels {
  using Pixels = Block;
  static void paint(const uint8_t *code, const Rows &px) { paint_plain(code, px); }
  static BlockSums sums(const Rows &src, const Rows &ref, bool with_ref) { return block_sums_plain(src, ref, with_ref); }
  static void load(const Rows &src, Block &p) { load_block(src, p); }
  static TwoColours two(const Block &p, const int *, int) { return fit_two<16>(p, 0); }
  static int quads(const Block &p, TwoColours q[4]) {
    int sse = 0;
    for (int k = 0; k < 4; ++k) {
      q[k] = fit_two<4>(p, k * 4);
      sse += q[k].sse;
    }
    return sse;
  }
};

#if CAP_MSV1_X86
__attribute__((target("sse2"), always_inline)) inline __m128i load12(const uint8_t *p) {
  uint32_t tail;
  std::memcpy(&tail, p + 8, 4);
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_cvtsi32_si128(static_cast<int>(tail)));
}

__attribute__((target("sse2"), always_inline)) inline int hsum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// The sums of the 32-bit lanes of a, b, c and d, as the four lanes of one vector.
__attribute__((target("sse2"), always_inline)) inline __m128i sum_lanes4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

__attribute__((target("sse2"))) inline BlockSums block_sums_sse2(const Rows &src, const Rows &ref,
                                                                                bool with_ref) {
  const __m128i zero = _mm_setzero_si128();
  __m128i skip = zero, squares = zero, rows_lo = zero, rows_hi = zero;
  for (int y = 0; y < 4; ++y) {
    __m128i a = load12(src.row[y]);
    __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
    rows_lo = _mm_add_epi16(rows_lo, a_lo);
    rows_hi = _mm_add_epi16(rows_hi, a_hi);
    squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(a_lo, a_lo), _mm_madd_epi16(a_hi, a_hi)));
    if (with_ref) {
      __m128i b = load12(ref.row[y]);
      __m128i d_lo = _mm_sub_epi16(a_lo, _mm_unpacklo_epi8(b, zero));
      __m128i d_hi = _mm_sub_epi16(a_hi, _mm_unpackhi_epi8(b, zero));
      skip = _mm_add_epi32(skip, _mm_add_epi32(_mm_madd_epi16(d_lo, d_lo), _mm_madd_epi16(d_hi, d_hi)));
    }
  }
  // The bytes of the 4 rows summed, 12 to a row: B at 0, 3, 6, 9, G at 1, 4, 7, 10, R at 2, 5, 8, 11.
  const __m128i r = _mm_add_epi32(_mm_madd_epi16(rows_lo, _mm_setr_epi16(0, 0, 1, 0, 0, 1, 0, 0)),
                                  _mm_madd_epi16(rows_hi, _mm_setr_epi16(1, 0, 0, 1, 0, 0, 0, 0)));
  const __m128i g = _mm_add_epi32(_mm_madd_epi16(rows_lo, _mm_setr_epi16(0, 1, 0, 0, 1, 0, 0, 1)),
                                  _mm_madd_epi16(rows_hi, _mm_setr_epi16(0, 0, 1, 0, 0, 0, 0, 0)));
  const __m128i b = _mm_add_epi32(_mm_madd_epi16(rows_lo, _mm_setr_epi16(1, 0, 0, 1, 0, 0, 1, 0)),
                                  _mm_madd_epi16(rows_hi, _mm_setr_epi16(0, 1, 0, 0, 0, 0, 0, 0)));
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sum_lanes4(r, g, b, squares));
  return {hsum(skip), lanes[3], {lanes[0], lanes[1], lanes[2]}};
}

// Per-quad sums of two vectors of 16-bit lanes holding quads 0, 1 and quads 2, 3: lane k = quad k.
__attribute__((target("sse2"), always_inline)) inline __m128i quad_sums(__m128i lo, __m128i hi) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(lo, ones)), b = _mm_castsi128_ps(_mm_madd_epi16(hi, ones));
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// The block in vector registers: the planes as 16-bit lanes (lo: quads 0 and 1, hi: quads 2 and
// 3), and each quad's pixels as 32-bit pairs for multiply-adds: rg[k] holds (R, G) and bz[k]
// (B, 0) of quad k's four pixels.
struct VecBlock {
  __m128i r[2], g[2], b[2];
  __m128i rg[4], bz[4];
};

// x . (k0, k1, k2) for each pixel of quad k (32-bit lanes).
__attribute__((target("sse2"), always_inline)) inline __m128i vec_dot(const VecBlock &v, int k, __m128i k_rg, __m128i k_b) {
  return _mm_add_epi32(_mm_madd_epi16(v.rg[k], k_rg), _mm_madd_epi16(v.bz[k], k_b));
}

inline int pair16(int lo, int hi) {
  return static_cast<int>((static_cast<uint32_t>(lo) & 0xFFFFu) | (static_cast<uint32_t>(hi) << 16));
}

// The pixels as 32-bit lanes of B, G, R (and the next pixel's blue, or 0, on top), for one row.
__attribute__((target("sse2"), always_inline)) inline __m128i row_pixels(const uint8_t *row) {
  const __m128i v = load12(row);
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                            _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
}

// Selected sums: lanes R, G, B of the selected pixels and minus their count.
__attribute__((target("sse2"), always_inline)) inline __m128i selected_sums16(const VecBlock &v, __m128i sel0, __m128i sel1) {
  const __m128i ones = _mm_set1_epi16(1);
  return sum_lanes4(
      _mm_madd_epi16(_mm_add_epi16(_mm_and_si128(v.r[0], sel0), _mm_and_si128(v.r[1], sel1)), ones),
      _mm_madd_epi16(_mm_add_epi16(_mm_and_si128(v.g[0], sel0), _mm_and_si128(v.g[1], sel1)), ones),
      _mm_madd_epi16(_mm_add_epi16(_mm_and_si128(v.b[0], sel0), _mm_and_si128(v.b[1], sel1)), ones),
      _mm_madd_epi16(_mm_add_epi16(sel0, sel1), ones));
}

// Lane by lane: mask ? a : b.
__attribute__((target("sse2"), always_inline)) inline __m128i vec_select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The quads' colour work runs on 16-bit lanes, a pair for each quad: side a (the selected
// pixels) and side b, so that one instruction serves both sides and a multiply-add joins them.

// What small_mean needs of counts of 1 to 4 pixels: their halves and a multiplier each.
struct SmallCounts {
  __m128i half, times;
};

__attribute__((target("sse2"), always_inline)) inline SmallCounts small_counts(__m128i n) {
  const __m128i times = vec_select(_mm_cmpeq_epi16(n, _mm_set1_epi16(1)), _mm_set1_epi16(-32768),
                                   vec_select(_mm_cmpeq_epi16(n, _mm_set1_epi16(2)), _mm_set1_epi16(16384),
                                              vec_select(_mm_cmpeq_epi16(n, _mm_set1_epi16(3)), _mm_set1_epi16(10923),
                                                         _mm_set1_epi16(8192))));
  return {_mm_srli_epi16(n, 1), times};
}

// mean_of for sums of at most 4 pixels (below 1,024) over counts of 1 to 4: the high half of
// 2 (sum + n / 2) x ceil(32768 / n), which is exact over that whole range (for n = 3 the
// multiplier is high by 1/32,768 of itself, which lifts a quotient below 341 by less than
// 0.011: never to the next whole number).
__attribute__((target("sse2"), always_inline)) inline __m128i small_mean(__m128i sum, const SmallCounts &n) {
  return _mm_mulhi_epu16(_mm_slli_epi16(_mm_add_epi16(sum, n.half), 1), n.times);
}

// nearest5 and widen5 lane by lane.
__attribute__((target("sse2"), always_inline)) inline __m128i small_nearest(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(31)), _mm_set1_epi16(131)), 8);
}
__attribute__((target("sse2"), always_inline)) inline __m128i small_widen(__m128i v) {
  return _mm_add_epi16(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2));
}

// pair16 lane by lane, and lane k of v in every lane.
__attribute__((target("sse2"), always_inline)) inline __m128i vec_pairs(__m128i lo, __m128i hi) {
  return _mm_or_si128(_mm_and_si128(lo, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(hi, 16));
}
__attribute__((target("sse2"), always_inline)) inline __m128i lane_of(__m128i v, int k) {
  switch (k) {
    case 0: return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1: return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1));
    case 2: return _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2));
    default: return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
}

struct Sse2Kernels {
  using Pixels = VecBlock;

  static BlockSums sums(const Rows &src, const Rows &ref, bool with_ref) { return block_sums_sse2(src, ref, with_ref); }

  __attribute__((target("sse2"))) static void load(const Rows &src, VecBlock &v) {
    const __m128i x0 = row_pixels(src.row[0]), x1 = row_pixels(src.row[1]);
    const __m128i x2 = row_pixels(src.row[2]), x3 = row_pixels(src.row[3]);
    // Quad order: rows 0 and 1 give quads 0 (x 0, 1) and 1 (x 2, 3), rows 2 and 3 quads 2 and 3.
    const __m128i q0 = _mm_unpacklo_epi64(x0, x1), q1 = _mm_unpackhi_epi64(x0, x1);
    const __m128i q2 = _mm_unpacklo_epi64(x2, x3), q3 = _mm_unpackhi_epi64(x2, x3);
    const __m128i byte = _mm_set1_epi32(0xFF);
    __m128i *const out[3] = {v.r, v.g, v.b};
    for (int c = 0; c < 3; ++c) {
      const int shift = 16 - 8 * c;
      out[c][0] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(q0, shift), byte),
                                  _mm_and_si128(_mm_srli_epi32(q1, shift), byte));
      out[c][1] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(q2, shift), byte),
                                  _mm_and_si128(_mm_srli_epi32(q3, shift), byte));
    }
    const __m128i zero = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
      v.rg[2 * h] = _mm_unpacklo_epi16(v.r[h], v.g[h]);
      v.rg[2 * h + 1] = _mm_unpackhi_epi16(v.r[h], v.g[h]);
      v.bz[2 * h] = _mm_unpacklo_epi16(v.b[h], zero);
      v.bz[2 * h + 1] = _mm_unpackhi_epi16(v.b[h], zero);
    }
  }

  // paint_plain, a row at a time: each pixel's flag picks colour a or b of its pair, and the
  // four packed words are squeezed into the row's 12 bytes.
  __attribute__((target("sse2"))) static void paint(const uint8_t *code, const Rows &px) {
    uint32_t c[8];
    bool eight = false;
    if (!paint_colours(code, px, c, eight)) return;
    const __m128i first = _mm_set1_epi32(static_cast<int>(code_word(code, 0)));
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i low24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i next24 = _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000u), 0xFFFF, static_cast<int>(0xFF000000u));
    const __m128i low64 = _mm_set_epi32(0, 0, -1, -1);
    __m128i a = _mm_set1_epi32(static_cast<int>(c[0])), b = _mm_set1_epi32(static_cast<int>(c[1]));
    for (int y = 0; y < 4; ++y) {
      if (eight && (y & 1) == 0) {
        const int pair = (y >> 1) * 4;
        a = _mm_setr_epi32(static_cast<int>(c[pair]), static_cast<int>(c[pair]), static_cast<int>(c[pair + 2]),
                           static_cast<int>(c[pair + 2]));
        b = _mm_setr_epi32(static_cast<int>(c[pair + 1]), static_cast<int>(c[pair + 1]), static_cast<int>(c[pair + 3]),
                           static_cast<int>(c[pair + 3]));
      }
      const __m128i flags = _mm_and_si128(_mm_srli_epi32(first, 4 * y), bits);
      const __m128i p = vec_select(_mm_cmpeq_epi32(flags, bits), a, b);
      // Per 64-bit half, two pixels in 6 bytes; then the halves side by side.
      const __m128i halves = _mm_or_si128(_mm_and_si128(p, low24), _mm_and_si128(_mm_srli_epi64(p, 8), next24));
      const __m128i row = _mm_or_si128(_mm_and_si128(halves, low64), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
      uint8_t *const out = const_cast<uint8_t *>(px.row[y]);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out), row);
      const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(row, 8));
      std::memcpy(out + 8, &tail, 4);
    }
  }

  // fit_two<16>: the same steps on all 16 pixels at once. The nearer-colour test and the error
  // use da - db = 2 x . (b - a) - (|b|^2 - |a|^2), and the sum of db comes from the block's sums.
  __attribute__((target("sse2"))) static TwoColours two(const VecBlock &v, const int *total, int squares) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i l0 = _mm_add_epi16(_mm_add_epi16(v.r[0], v.b[0]), _mm_add_epi16(v.g[0], v.g[0]));
    const __m128i l1 = _mm_add_epi16(_mm_add_epi16(v.r[1], v.b[1]), _mm_add_epi16(v.g[1], v.g[1]));
    const int sum_luma = hsum(_mm_madd_epi16(_mm_add_epi16(l0, l1), ones));
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(sum_luma));
    __m128i sel0 = _mm_cmpgt_epi16(_mm_slli_epi16(l0, 4), limit), sel1 = _mm_cmpgt_epi16(_mm_slli_epi16(l1, 4), limit);
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), selected_sums16(v, sel0, sel1));
    int n1 = -lanes[3];
    if (n1 != 0 && n1 != 16) {
      const Split d = lloyd_split(lanes, n1, total, 16);
      const __m128i k_rg = _mm_set1_epi32(pair16(d.axis[0], d.axis[1])), k_b = _mm_set1_epi32(pair16(d.axis[2], 0));
      const __m128i threshold = _mm_set1_epi32(d.threshold);
      __m128i m[4];
      for (int k = 0; k < 4; ++k) {
        const __m128i dot = vec_dot(v, k, k_rg, k_b);
        m[k] = _mm_cmpgt_epi32(_mm_add_epi32(dot, dot), threshold);
      }
      const __m128i moved0 = _mm_packs_epi32(m[0], m[1]), moved1 = _mm_packs_epi32(m[2], m[3]);
      const int count = __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(moved0, moved1))));
      if (count != 0 && count != 16) {
        sel0 = moved0;
        sel1 = moved1;
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), selected_sums16(v, sel0, sel1));
        n1 = -lanes[3];
      }
    }
    Colour ca, cb;
    split_colours(lanes, n1, total, 16, ca, cb);
    TwoColours t;
    t.a = rgb555(ca);
    t.b = rgb555(cb);
    int to_b[3], k_sq = 0, b_dot_total = 0, b_sq = 0;
    for (int c = 0; c < 3; ++c) {
      to_b[c] = cb.w[c] - ca.w[c];
      k_sq += cb.w[c] * cb.w[c] - ca.w[c] * ca.w[c];
      b_dot_total += cb.w[c] * total[c];
      b_sq += cb.w[c] * cb.w[c];
    }
    const __m128i k_rg = _mm_set1_epi32(pair16(to_b[0], to_b[1])), k_b = _mm_set1_epi32(pair16(to_b[2], 0));
    const __m128i k = _mm_set1_epi32(k_sq);
    __m128i use[4], extra = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
      const __m128i dot = vec_dot(v, q, k_rg, k_b), twice = _mm_add_epi32(dot, dot);
      use[q] = _mm_cmpgt_epi32(k, twice);  // da < db
      extra = _mm_add_epi32(extra, _mm_and_si128(use[q], _mm_sub_epi32(twice, k)));
    }
    t.mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(use[0], use[1]), _mm_packs_epi32(use[2], use[3]))));
    t.sse = squares - 2 * b_dot_total + 16 * b_sq + hsum(extra);
    return t;
  }

  // fit_two<4> for the four quads side by side: 32-bit lane group k is quad k.
  __attribute__((target("sse2"))) static int quads(const VecBlock &v, TwoColours q[4]) {
    __m128i sel[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i l = _mm_add_epi16(_mm_add_epi16(v.r[h], v.b[h]), _mm_add_epi16(v.g[h], v.g[h]));
      const __m128i pairs = _mm_madd_epi16(l, _mm_set1_epi16(1));
      const __m128i sums = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
      const __m128i limit = _mm_packs_epi32(_mm_shuffle_epi32(sums, _MM_SHUFFLE(0, 0, 0, 0)),
                                            _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 2, 2, 2)));
      sel[h] = _mm_cmpgt_epi16(_mm_slli_epi16(l, 2), limit);
    }
    __m128i tot[3], s[4];  // per colour, lane k = quad k; s: R, G, B sums of the selected, minus their count
    tot[0] = quad_sums(v.r[0], v.r[1]);
    tot[1] = quad_sums(v.g[0], v.g[1]);
    tot[2] = quad_sums(v.b[0], v.b[1]);
    quad_selected_sums(v, sel, s);
    // The Lloyd step, the four quads side by side: a quad whose split leaves a side empty gets a
    // zero plane, which moves no pixel, and so keeps its split.
    const __m128i one = _mm_set1_epi32(1), four = _mm_set1_epi32(4);
    {
      const __m128i n1 = _mm_sub_epi32(_mm_setzero_si128(), s[3]);
      const __m128i split = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(n1, _mm_setzero_si128()), _mm_cmpeq_epi32(n1, four)),
                                             _mm_set1_epi32(-1));
      const SmallCounts counts =
          small_counts(vec_pairs(vec_select(split, n1, one), vec_select(split, _mm_sub_epi32(four, n1), one)));
      __m128i axis[3], threshold = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c) {
        // Lane pair k: the means of quad k's selected pixels (m1) and of the others (m0).
        const __m128i means = small_mean(vec_pairs(s[c], _mm_sub_epi32(tot[c], s[c])), counts);
        axis[c] = _mm_and_si128(split, _mm_madd_epi16(means, _mm_set1_epi32(0xFFFF0001)));  // m1 - m0
        threshold = _mm_add_epi32(threshold, _mm_madd_epi16(axis[c], _mm_madd_epi16(means, _mm_set1_epi16(1))));
      }
      const __m128i k_rg = vec_pairs(axis[0], axis[1]), k_b = vec_pairs(axis[2], _mm_setzero_si128());
      __m128i sel32[4];
      bool moved_any = false;
      for (int k = 0; k < 4; ++k) {
        const __m128i dot = vec_dot(v, k, lane_of(k_rg, k), lane_of(k_b, k));
        const __m128i moved = _mm_cmpgt_epi32(_mm_add_epi32(dot, dot), lane_of(threshold, k));
        const int count = __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(moved))));
        const __m128i old = (k & 1) ? _mm_unpackhi_epi16(sel[k >> 1], sel[k >> 1]) : _mm_unpacklo_epi16(sel[k >> 1], sel[k >> 1]);
        const bool take = count != 0 && count != 4;
        sel32[k] = take ? moved : old;
        moved_any |= take;
      }
      if (moved_any) {
        sel[0] = _mm_packs_epi32(sel32[0], sel32[1]);
        sel[1] = _mm_packs_epi32(sel32[2], sel32[3]);
        quad_selected_sums(v, sel, s);
      }
    }
    // The two colours of each quad (split_colours: a side without pixels takes the other side's
    // colour), their errors' parts and the nearer-colour test.
    const __m128i n1 = _mm_sub_epi32(_mm_setzero_si128(), s[3]);
    const __m128i none = _mm_cmpeq_epi32(n1, _mm_setzero_si128()), all = _mm_cmpeq_epi32(n1, four);
    const SmallCounts counts = small_counts(vec_pairs(vec_select(none, four, n1), vec_select(all, four, _mm_sub_epi32(four, n1))));
    const __m128i b_side = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    __m128i rgb555 = _mm_setzero_si128();  // lane pair k: colours a and b of quad k
    __m128i to_b[3], k_sq = _mm_setzero_si128(), sum_db = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
      // Side a takes the selected pixels, or all of them when none is selected; side b the
      // others, or all when all are selected (the sums of an empty side are 0).
      const __m128i rest = _mm_sub_epi32(tot[c], s[c]);
      const __m128i sides = vec_pairs(_mm_or_si128(s[c], _mm_and_si128(none, rest)), _mm_or_si128(rest, _mm_and_si128(all, s[c])));
      const __m128i q5 = small_nearest(small_mean(sides, counts)), w = small_widen(q5);
      rgb555 = _mm_or_si128(_mm_slli_epi16(rgb555, 5), q5);
      to_b[c] = _mm_madd_epi16(w, _mm_set1_epi32(0x0001FFFF));  // b - a
      k_sq = _mm_add_epi32(k_sq, _mm_madd_epi16(w, _mm_mullo_epi16(w, _mm_set1_epi32(0x0001FFFF))));  // b^2 - a^2
      // 4 b^2 - 2 b total
      const __m128i b_factor = _mm_and_si128(b_side, _mm_sub_epi16(_mm_slli_epi16(w, 2), _mm_slli_epi32(tot[c], 17)));
      sum_db = _mm_add_epi32(sum_db, _mm_madd_epi16(w, b_factor));
    }
    const __m128i k_rg = vec_pairs(to_b[0], to_b[1]), k_b = vec_pairs(to_b[2], _mm_setzero_si128());
    alignas(16) uint16_t colours[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(colours), rgb555);
    __m128i sq[4], extra[4];
    for (int k = 0; k < 4; ++k) {
      q[k].a = colours[2 * k];
      q[k].b = colours[2 * k + 1];
      const __m128i kv = lane_of(k_sq, k);
      const __m128i dot = vec_dot(v, k, lane_of(k_rg, k), lane_of(k_b, k));
      const __m128i twice = _mm_add_epi32(dot, dot), use = _mm_cmpgt_epi32(kv, twice);
      q[k].mask = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(use)));
      extra[k] = _mm_and_si128(use, _mm_sub_epi32(twice, kv));
      sq[k] = _mm_add_epi32(_mm_madd_epi16(v.rg[k], v.rg[k]), _mm_madd_epi16(v.bz[k], v.bz[k]));
    }
    alignas(16) int32_t errors[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(errors),
                    _mm_add_epi32(_mm_add_epi32(sum_lanes4(sq[0], sq[1], sq[2], sq[3]), sum_db),
                                  sum_lanes4(extra[0], extra[1], extra[2], extra[3])));
    int sse = 0;
    for (int k = 0; k < 4; ++k) {
      q[k].sse = errors[k];
      sse += errors[k];
    }
    return sse;
  }

  // Per quad: the sums of the selected pixels' R, G, B and minus their count (lane k = quad k).
  __attribute__((target("sse2"))) static void quad_selected_sums(const VecBlock &v, const __m128i sel[2], __m128i s[4]) {
    s[0] = quad_sums(_mm_and_si128(v.r[0], sel[0]), _mm_and_si128(v.r[1], sel[1]));
    s[1] = quad_sums(_mm_and_si128(v.g[0], sel[0]), _mm_and_si128(v.g[1], sel[1]));
    s[2] = quad_sums(_mm_and_si128(v.b[0], sel[0]), _mm_and_si128(v.b[1], sel[1]));
    s[3] = quad_sums(sel[0], sel[1]);
  }
};
#endif

// The fill colour: the block mean, except that a red of 1 would read as a skip code, so such a
// red becomes the nearer of 0 and 2.
inline Colour fill_colour(const int sum[3]) {
  int mean[3];
  for (int c = 0; c < 3; ++c) mean[c] = (sum[c] + 8) >> 4;
  Colour f = quantise(mean[0], mean[1], mean[2]);
  if (f.v[0] == 1) {
    f.v[0] = mean[0] - kTables.widen[0] <= kTables.widen[2] - mean[0] ? 0 : 2;
    f.w[0] = kTables.widen[f.v[0]];
  }
  return f;
}

enum class Mode { Fill, Two, Eight };

// The block's codings other than a skip tried and the cheapest kept.
// Only the chosen mode's fields are set and read: the rest stay uninitialised, since clearing
// them for every block (most of which are skipped) cost a fifth of the coding time.
struct Choice {
  Mode mode = Mode::Fill;
  Colour fill;
  TwoColours two;
  TwoColours quads[4];
};

constexpr int64_t kNever = int64_t{1} << 60;  // the score of a coding not to be used

// The best coding other than a skip, and its score: squared error + lambda x bytes. A richer
// coding costs at least its bytes, so once the best score is within that cost the richer codings
// need not be tried (an exact shortcut). A skip that scores skip_bound or less (at worst, when it
// begins a run) is better than any coding still untried: once the bound is within both the best
// score and the cost of the richer codings, the skip wins whatever its neighbours do, and kNever
// says so without trying further.
template <class K>
__attribute__((always_inline)) inline int64_t choose(const Rows &src, const BlockSums &sums, int64_t lambda,
                                                     int64_t skip_bound, typename K::Pixels &p, Choice &c) {
  c.fill = fill_colour(sums.sum);
  // The fill error from the sums: sum (x - c)^2 = sum x^2 - 2 c sum x + 16 c^2.
  int sse = sums.squares;
  for (int k = 0; k < 3; ++k) sse += c.fill.w[k] * (16 * c.fill.w[k] - 2 * sums.sum[k]);
  int64_t best = sse + lambda * kBytesFill;
  c.mode = Mode::Fill;
  if (skip_bound <= best && skip_bound <= lambda * kBytesTwo) return kNever;
  if (best <= lambda * kBytesTwo) return best;
  K::load(src, p);
  c.two = K::two(p, sums.sum, sums.squares);
  if (c.two.sse + lambda * kBytesTwo < best) {
    best = c.two.sse + lambda * kBytesTwo;
    c.mode = Mode::Two;
  }
  if (skip_bound <= best && skip_bound <= lambda * kBytesEight) return kNever;
  if (best <= lambda * kBytesEight) return best;
  const int sse8 = K::quads(p, c.quads);
  if (sse8 + lambda * kBytesEight < best) {
    best = sse8 + lambda * kBytesEight;
    c.mode = Mode::Eight;
  }
  return best;
}

void emit_two(uint8_t *&out, TwoColours two) {
  // The top-right pixel must take the second colour (flag bit 15 is always 0).
  if (two.mask & (1u << kTopRight)) {
    std::swap(two.a, two.b);
    two.mask ^= 0xFFFFu;
  }
  // An all-zero flag word would look like the end code to some decoders: make colour a the
  // same as b and point one pixel at it.
  if (two.mask == 0) {
    two.a = two.b;
    two.mask = 1;
  }
  put16(out, flag_word(two.mask));
  put16(out, two.a);
  put16(out, two.b);
}

void emit_eight(uint8_t *&out, TwoColours quads[4]) {
  TwoColours &top_right = quads[3];
  if (top_right.mask & (1u << (kTopRight - 12))) {
    std::swap(top_right.a, top_right.b);
    top_right.mask ^= 0xFu;
  }
  uint32_t mask = 0;
  for (int q = 0; q < 4; ++q) mask |= quads[q].mask << (q * 4);
  if (mask == 0) {  // as for two colours: the bottom-left pair is free to swap
    std::swap(quads[0].a, quads[0].b);
    quads[0].mask = 0xFu;
    mask = 0xFu;
  }
  put16(out, flag_word(mask));
  // Bit 15 of the first colour marks the block as 8-colour.
  put16(out, 0x8000u | quads[0].a);
  put16(out, quads[0].b);
  for (int q = 1; q < 4; ++q) {
    put16(out, quads[q].a);
    put16(out, quads[q].b);
  }
}

// Runs of skips, at most kMaxSkipRun blocks per code.
inline void put_skips(uint8_t *&out, int64_t n) {
  for (; n > 0; n -= kMaxSkipRun) put16(out, 0x8400u + static_cast<unsigned>(n < kMaxSkipRun ? n : kMaxSkipRun));
}

struct RowJob {
  const uint8_t *bottom_row;
  std::ptrdiff_t stride;
  bool delta;
};

// Writes the chosen coding's codes at out.
inline void emit(uint8_t *&out, Choice &c) {
  if (c.mode == Mode::Fill) {
    put16(out, 0x8000u | rgb555(c.fill));
  } else if (c.mode == Mode::Two) {
    emit_two(out, c.two);
  } else {
    emit_eight(out, c.quads);
  }
}

// Codes block row `by` into its place in row_codes. A skip costs a code where its run begins
// and nothing after, and the first block of a row pays for a code whatever the row below ended
// with, so that rows never wait for each other.
//
// In a delta frame whether to skip a block therefore depends on its neighbours: a run of skips
// that each cost a little more error than a fill can still be cheaper as a whole. So the row is
// coded in two passes. The first finds each block's skip error and its best other coding, whose
// codes go to the block's own place in the row (18 bytes apart). Then the cheapest sequence
// along the row is found exactly, walking the blocks with the best score so far for ending on a
// coded block and for ending inside a run; the second pass packs the codes of the coded blocks,
// with the skip codes between them, and paints their pixels into the reference.
template <class K>
__attribute__((always_inline)) inline void code_row(Msv1Encoder &e, int by, const RowJob &job) {
  const std::ptrdiff_t ref_stride = static_cast<std::ptrdiff_t>(e.width) * 3;
  const uint8_t *rows = job.bottom_row + static_cast<std::ptrdiff_t>(by) * 4 * job.stride;
  const std::ptrdiff_t row_at = static_cast<std::ptrdiff_t>(by) * 4 * ref_stride;
  uint8_t *ref_rows = e.reference.data() + row_at;
  uint8_t *const start = e.row_codes.data() + static_cast<std::size_t>(by) * e.blocks_wide * kBytesEight;
  Msv1BlockCost *const cost = e.costs.data() + static_cast<std::size_t>(by) * e.blocks_wide;
  const int64_t lambda = e.lambda;
  Msv1Row row;
  typename K::Pixels p;
  Choice c;
  auto rows_of = [&](uint8_t *base, int bx) {
    Rows r;
    for (int y = 0; y < 4; ++y) r.row[y] = base + y * ref_stride + bx * 12;
    return r;
  };
  if (!job.delta) {
    uint8_t *out = start;
    for (int bx = 0; bx < e.blocks_wide; ++bx) {
      Rows src;
      for (int y = 0; y < 4; ++y) src.row[y] = rows + y * job.stride + bx * 12;
      const Rows ref = rows_of(ref_rows, bx);
      choose<K>(src, K::sums(src, ref, false), lambda, kNever, p, c);
      uint8_t *const code = out;
      emit(out, c);
      K::paint(code, ref);
    }
    row.any_coded = true;
    row.bytes = static_cast<uint32_t>(out - start);
    e.rows[by] = row;
    return;
  }
  // The running best scores: ending on a coded block, ending inside a run of skips.
  int64_t coded = 0, skipped = kNever;
  for (int bx = 0; bx < e.blocks_wide; ++bx) {
    Rows src;
    for (int y = 0; y < 4; ++y) src.row[y] = rows + y * job.stride + bx * 12;
    const BlockSums sums = K::sums(src, rows_of(ref_rows, bx), true);
    const int64_t skip = sums.skip_sse;
    // A block whose skip costs less error than half a byte's worth is taken as skipped without
    // trying its codings: at worst that gives up half a byte's worth on a run's first block, and
    // still-camera pictures are mostly such blocks.
    const int64_t score =
        skip <= lambda / 2 ? kNever : choose<K>(src, sums, lambda, skip + lambda * kBytesSkipCode, p, c);
    Msv1BlockCost &b = cost[bx];
    if (score != kNever) {
      uint8_t *const at = start + static_cast<std::size_t>(bx) * kBytesEight;
      uint8_t *out = at;
      emit(out, c);
      b.bytes = static_cast<uint8_t>(out - at);
    }
    // Where each best score comes from: bit 0 for the coded ending, bit 1 for the skipped one
    // (set: the block before ended a run of skips).
    const int64_t into_skip = coded + lambda * kBytesSkipCode;
    b.from = static_cast<uint8_t>((skipped < coded ? 1 : 0) | (skipped < into_skip ? 2 : 0));
    const int64_t next_coded = score == kNever ? kNever : (skipped < coded ? skipped : coded) + score;
    skipped = (skipped < into_skip ? skipped : into_skip) + skip;
    coded = next_coded;
  }
  // Back from the end: mark each block skipped (bytes 0) or coded.
  bool in_run = skipped < coded;
  for (int bx = e.blocks_wide - 1; bx >= 0; --bx) {
    const bool was_run = (cost[bx].from >> (in_run ? 1 : 0)) & 1;
    if (in_run) cost[bx].bytes = 0;
    in_run = was_run;
  }
  uint8_t *out = start;
  int pending = 0;  // skips since the last coded block, not yet written
  for (int bx = 0; bx < e.blocks_wide; ++bx) {
    const int bytes = cost[bx].bytes;
    if (bytes == 0) {
      ++pending;
      continue;
    }
    if (!row.any_coded) {
      row.leading = pending;
      row.any_coded = true;
    } else {
      put_skips(out, pending);
    }
    pending = 0;
    // The codes move down (never past their own place: every block before took 18 bytes there
    // and at most that here).
    std::memmove(out, start + static_cast<std::size_t>(bx) * kBytesEight, bytes);
    K::paint(out, rows_of(ref_rows, bx));
    out += bytes;
  }
  if (row.any_coded) row.trailing = pending;
  else row.leading = pending;
  row.bytes = static_cast<uint32_t>(out - start);
  e.rows[by] = row;
}

using RowCoder = void (*)(Msv1Encoder &, int, const RowJob &);

// The row coder built for each processor kind; flatten puts every helper inside, so that each
// is compiled (and vectorised) for that kind.
__attribute__((flatten)) void code_row_plain(Msv1Encoder &e, int by, const RowJob &job) { code_row<PlainKernels>(e, by, job); }
#if CAP_MSV1_X86
__attribute__((target("sse2"), flatten)) void code_row_sse2(Msv1Encoder &e, int by, const RowJob &job) {
  code_row<Sse2Kernels>(e, by, job);
}
__attribute__((target("avx2"), flatten)) void code_row_avx2(Msv1Encoder &e, int by, const RowJob &job) {
  code_row<Sse2Kernels>(e, by, job);
}
#endif

template <class K>
__attribute__((always_inline)) inline Msv1BlockFits fit_block(const uint8_t *block) {
  Rows src;
  for (int y = 0; y < 4; ++y) src.row[y] = block + 12 * y;
  const BlockSums sums = K::sums(src, src, false);
  typename K::Pixels p;
  Msv1BlockFits f;
  for (int k = 0; k < 3; ++k) f.sum[k] = sums.sum[k];
  K::load(src, p);
  const TwoColours two = K::two(p, sums.sum, sums.squares);
  f.two[0] = two.a;
  f.two[1] = two.b;
  f.two_mask = two.mask;
  f.two_error = two.sse;
  TwoColours quads[4];
  K::quads(p, quads);
  for (int q = 0; q < 4; ++q) {
    f.quad[q][0] = quads[q].a;
    f.quad[q][1] = quads[q].b;
    f.quad_mask[q] = quads[q].mask;
    f.quad_error[q] = quads[q].sse;
  }
  return f;
}

__attribute__((flatten)) Msv1BlockFits fit_block_plain(const uint8_t *block) { return fit_block<PlainKernels>(block); }
#if CAP_MSV1_X86
__attribute__((target("sse2"), flatten)) Msv1BlockFits fit_block_sse2(const uint8_t *block) {
  return fit_block<Sse2Kernels>(block);
}
__attribute__((target("avx2"), flatten)) Msv1BlockFits fit_block_avx2(const uint8_t *block) {
  return fit_block<Sse2Kernels>(block);
}
#endif

RowCoder coder_of(Msv1Isa isa) {
#if CAP_MSV1_X86
  if (isa == Msv1Isa::Avx2) return code_row_avx2;
  if (isa == Msv1Isa::Sse2) return code_row_sse2;
#endif
  (void)isa;
  return code_row_plain;
}

Msv1Isa processor_isa() {
#if CAP_MSV1_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Msv1Isa::Avx2;
  if (__builtin_cpu_supports("sse2")) return Msv1Isa::Sse2;
#endif
  return Msv1Isa::Plain;
}

const Msv1Isa kBestIsa = processor_isa();
std::atomic<RowCoder> row_coder{coder_of(kBestIsa)};
std::atomic<Msv1Isa> row_isa{kBestIsa};

int usable_processors() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int n = 0;
  for (; process != 0; process &= process - 1) ++n;
  return n > 0 ? n : 1;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
#endif
}

// More threads than this code a frame no sooner (each row then costs more, fetched from farther
// caches), and they take processors from the export's decoding threads.
constexpr int kMaxThreads = 8;
std::atomic<int> thread_limit{0};

}  // namespace

// The helpers: each frame they take block rows beside the caller until none is left. A row is
// taken by raising its band's counter, which holds the frame's number beside the band's next
// row, so a helper that comes late, when its frame is done, takes nothing from the next frame;
// the caller waits for its rows only, never for a helper that the system has not run yet. The
// job of a frame is read only after a row of it was taken: the caller cannot move on to the next
// frame before that row is done, so the job stays as it was published.
//
// Frames come every few hundred microseconds while a video is written, and a sleeping thread
// takes tens of microseconds to wake: waking every helper for every frame cost more than its
// rows saved. So a helper that finds no work watches for the next frame for a while before it
// sleeps, and the caller wakes sleepers only when there are some; the caller waits for the last
// rows the same way. The watch is short: where processors are few, a watching helper holds one
// that the export's decoding threads want (longer watches cost about a tenth of the frames on
// three processors, and gained nothing on fifteen).
struct Msv1Workers {
  // One band of block rows for each thread, taken by that thread first, so that a row's part of
  // the reference picture stays in one processor's cache from frame to frame; a thread whose
  // band is done takes rows from the others' bands.
  struct alignas(64) Band {
    std::atomic<uint64_t> next{0};  // frame << 32 | next row to take
    int start = 0, end = 0;         // the band's first row and one past its last, fixed
  };

  std::mutex lock;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  bool stop = false;                  // under lock
  std::atomic<bool> stopping{false};  // the same, for the watching helpers
  Msv1Encoder *e = nullptr;           // fixed for the helpers' life
  int rows = 0;                       // the encoder's block rows, fixed
  int band_count = 0;                 // one for each thread, the caller's first; fixed
  Band bands[kMaxThreads];
  RowJob job{};                       // the frame's job, published by the bands' counters
  RowCoder coder = nullptr;
  uint64_t frame = 0;                 // the caller's count of frames handed out
  std::atomic<uint64_t> next{0};      // frame << 32: the frame handed out last
  std::atomic<int> rows_done{0};
  std::atomic<int> sleepers{0};       // helpers asleep on wake, or about to be
  std::atomic<bool> caller_asleep{false};

  static constexpr int kWatchTurns = 1000;  // about 15 to 30 microseconds of watching

  static void pause_turn(int turn) {
#if CAP_MSV1_X86
    _mm_pause();
#endif
    // Now and then the processor is offered to others (the export's decoding threads).
    if (turn % 64 == 63) std::this_thread::yield();
  }

  // Codes rows of `of_frame` while any is left, from band `own` first.
  void take_rows(uint64_t of_frame, int own) {
    for (int i = 0; i < band_count; ++i) {
      Band &b = bands[(own + i) % band_count];
      uint64_t at = b.next.load(std::memory_order_acquire);
      for (;;) {
        if ((at >> 32) != of_frame || static_cast<int>(at & 0xFFFFFFFFu) >= b.end) break;
        if (!b.next.compare_exchange_weak(at, at + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        coder(*e, static_cast<int>(at & 0xFFFFFFFFu), job);
        if (rows_done.fetch_add(1) + 1 == rows && caller_asleep.load()) {
          std::lock_guard<std::mutex> guard(lock);
          done.notify_all();
        }
        at = b.next.load(std::memory_order_acquire);
      }
    }
  }

  void run(int own) {
    uint64_t seen = 0;
    for (;;) {
      uint64_t tag = next.load(std::memory_order_acquire) >> 32;
      for (int turn = 0; tag == seen && turn < kWatchTurns && !stopping.load(std::memory_order_relaxed); ++turn) {
        pause_turn(turn);
        tag = next.load(std::memory_order_acquire) >> 32;
      }
      if (tag == seen) {
        std::unique_lock<std::mutex> guard(lock);
        sleepers.fetch_add(1);
        wake.wait(guard, [&] { return stop || (next.load() >> 32) != seen; });
        sleepers.fetch_sub(1);
        if (stop) return;
        tag = next.load(std::memory_order_acquire) >> 32;
      }
      if (stopping.load()) return;
      seen = tag;
      take_rows(seen, own);
    }
  }
};

void Msv1WorkersStop::operator()(Msv1Workers *w) const {
  {
    std::lock_guard<std::mutex> guard(w->lock);
    w->stop = true;
    w->stopping.store(true);
  }
  w->wake.notify_all();
  for (std::thread &t : w->threads) t.join();
  delete w;
}

namespace {

// Starts the helpers the encoder's thread count asks for; with none (one processor, one block
// row, or no thread to be had) the caller codes every row.
void start_workers(Msv1Encoder &e) {
  int threads = e.threads > 0 ? e.threads : usable_processors();
  const int limit = thread_limit.load();
  if (limit > 0 && threads > limit) threads = limit;
  if (threads > kMaxThreads) threads = kMaxThreads;
  if (threads > e.blocks_high) threads = e.blocks_high;
  if (threads <= 1) return;
  auto *w = new (std::nothrow) Msv1Workers;
  if (w == nullptr) return;
  e.workers.reset(w);
  w->e = &e;
  w->rows = e.blocks_high;
  std::lock_guard<std::mutex> guard(w->lock);
  for (int i = 1; i < threads; ++i) {
    try {
      w->threads.emplace_back([w, i] { w->run(i); });
    } catch (const std::exception &) {
      break;
    }
  }
  // Bands for the threads that started: the rows shared out evenly, the first ones to the caller.
  w->band_count = static_cast<int>(w->threads.size()) + 1;
  for (int i = 0; i < w->band_count; ++i) {
    w->bands[i].start = e.blocks_high * i / w->band_count;
    w->bands[i].end = e.blocks_high * (i + 1) / w->band_count;
  }
}

void code_rows(Msv1Encoder &e, const uint8_t *bottom_row, std::ptrdiff_t stride, bool delta) {
  const RowJob job{bottom_row, stride, delta};
  const RowCoder coder = row_coder.load(std::memory_order_relaxed);
  if (!e.workers && e.blocks_high > 1) start_workers(e);
  Msv1Workers *w = e.workers.get();
  if (w == nullptr || w->threads.empty()) {
    for (int by = 0; by < e.blocks_high; ++by) coder(e, by, job);
    return;
  }
  // No helper can be inside a row now (every row of the last frame is done), so the job is
  // written plainly and published by the counter.
  const uint64_t frame = ++w->frame;
  w->job = job;
  w->coder = coder;
  w->rows_done.store(0, std::memory_order_relaxed);
  for (int i = 0; i < w->band_count; ++i)
    w->bands[i].next.store(frame << 32 | static_cast<uint64_t>(w->bands[i].start), std::memory_order_release);
  w->next.store(frame << 32);
  if (w->sleepers.load() > 0) {
    std::lock_guard<std::mutex> guard(w->lock);
    w->wake.notify_all();
  }
  w->take_rows(frame, 0);
  for (int turn = 0; turn < Msv1Workers::kWatchTurns; ++turn) {
    if (w->rows_done.load(std::memory_order_acquire) == e.blocks_high) return;
    Msv1Workers::pause_turn(turn);
  }
  std::unique_lock<std::mutex> guard(w->lock);
  w->caller_asleep.store(true);
  w->done.wait(guard, [&] { return w->rows_done.load() == e.blocks_high; });
  w->caller_asleep.store(false);
}

}  // namespace

Msv1Isa msv1_best_isa() { return kBestIsa; }

Msv1Isa msv1_use_isa(Msv1Isa isa) {
  row_coder.store(coder_of(isa));
  return row_isa.exchange(isa);
}

Msv1BlockFits msv1_fit_block(Msv1Isa isa, const uint8_t block[48]) {
#if CAP_MSV1_X86
  if (isa == Msv1Isa::Avx2) return fit_block_avx2(block);
  if (isa == Msv1Isa::Sse2) return fit_block_sse2(block);
#endif
  (void)isa;
  return fit_block_plain(block);
}

int msv1_limit_threads(int threads) { return thread_limit.exchange(threads > 0 ? threads : 0); }

int32_t msv1_lambda_for_quality(uint32_t quality) {
  if (quality > 10000) quality = 10000;
  double lambda = 2048.0 * std::exp2((6500.0 - static_cast<double>(quality)) / 1250.0);
  return static_cast<int32_t>(std::lround(lambda));
}

bool msv1_encoder_init(Msv1Encoder &e, int width, int height, uint32_t quality) {
  if (width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0 || width > 16384 || height > 16384)
    return false;
  // The helpers share out the rows of the size they were started for: for another size they
  // would code rows past the picture, or leave some uncoded and the caller waiting for them.
  if (e.workers && e.blocks_high != height / 4) e.workers.reset();
  e.width = width;
  e.height = height;
  e.blocks_wide = width / 4;
  e.blocks_high = height / 4;
  e.lambda = msv1_lambda_for_quality(quality);
  e.has_reference = false;
  try {
    e.reference.assign(static_cast<std::size_t>(width) * 3 * height, 0);
    e.costs.assign(static_cast<std::size_t>(e.blocks_wide) * e.blocks_high, Msv1BlockCost{});
    e.row_codes.resize(static_cast<std::size_t>(e.blocks_wide) * kBytesEight * e.blocks_high);
    e.rows.assign(e.blocks_high, Msv1Row{});
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

std::size_t msv1_max_frame_bytes(int width, int height) {
  return static_cast<std::size_t>(width / 4) * static_cast<std::size_t>(height / 4) * kBytesEight + 2;
}

std::size_t msv1_encode_frame(Msv1Encoder &e, const uint8_t *bottom_row, std::ptrdiff_t stride, bool key_frame,
                              uint8_t *out) {
  const bool delta = !key_frame && e.has_reference;
  code_rows(e, bottom_row, stride, delta);
  uint8_t *const start = out;
  const std::size_t row_capacity = static_cast<std::size_t>(e.blocks_wide) * kBytesEight;
  int64_t skipped = 0;  // skips not yet written, carried across row ends
  for (int by = 0; by < e.blocks_high; ++by) {
    const Msv1Row &row = e.rows[by];
    skipped += row.leading;
    if (!row.any_coded) continue;
    put_skips(out, skipped);
    std::memcpy(out, e.row_codes.data() + by * row_capacity, row.bytes);
    out += row.bytes;
    skipped = row.trailing;
  }
  put_skips(out, skipped);
  put16(out, 0x0000);  // end of frame
  e.has_reference = true;
  return static_cast<std::size_t>(out - start);
}

void msv1_reference_picture(const Msv1Encoder &e, uint8_t *bottom_row, std::ptrdiff_t stride) {
  const std::size_t row = static_cast<std::size_t>(e.width) * 3;
  for (int y = 0; y < e.height; ++y)
    std::memcpy(bottom_row + static_cast<std::ptrdiff_t>(y) * stride, e.reference.data() + y * row, row);
}

}  // namespace capwin
