// The pixel work of BitMapChange, bit-exact with the double-precision formulas.
//
// Method. Brightening and the gains change each channel by its own value alone, so one table
// of 256 bytes per channel, filled by the formulas themselves at each call, serves them. The
// colour reduction depends on the pixel's channel sum s and the channel value v:
// trunc(m - (m - v) * f) with m = s / 3.0 and f = level / 10.0. Its exact value is
// N / 30 with N = s * (10 - level) + 3 * level * v, an integer below 7,651. When N is not a
// multiple of 30 the exact value lies at least 1/30 from any integer while the double
// evaluation errs by less than 1e-12, so truncation gives the integer quotient N / 30. Only
// where N is a multiple of 30 can the double result fall on the other side; each call
// evaluates the formula at exactly those pairs (s, v) and marks the ones where it differs from
// the quotient. The pixels then get the integer quotient, sixteen at a time with byte shuffles
// where the processor has them, and a marked pair gets the formula's own value.
#include <cstring>

#include "slots/adjust.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAP_ADJUST_X86 1
#endif

namespace {

constexpr int32_t kSumCount = 766;  // channel sums 0 to 765

// The reduction's (sum, value) pairs whose double result is not the integer quotient.
struct ReductionMarks {
  uint8_t bits[kSumCount][32];  // bit v of row s
  bool any;
};

CAP_DOUBLE_MATH int32_t Brighten(int32_t v, uint32_t level) {
  double k = (static_cast<int32_t>(level) - 10) / 10.0;
  double x = v * k + v;
  return x > 254.0 ? 255 : static_cast<int32_t>(x);
}

CAP_DOUBLE_MATH int32_t Reduce(int32_t sum, int32_t v, uint32_t level) {
  double f = static_cast<int32_t>(level) / 10.0;
  double m = sum / 3.0;
  return static_cast<int32_t>(m - (m - v) * f);
}

inline int32_t Quotient(int32_t n) { return n / 30; }

void MarkInexactPairs(uint32_t level, ReductionMarks *marks) {
  std::memset(marks, 0, sizeof *marks);
  const int32_t a = 10 - static_cast<int32_t>(level), c = 3 * static_cast<int32_t>(level);
  // N = base + c * v is a multiple of 30 for v in one residue class modulo `step`.
  int32_t step = 1;
  while (c != 0 && (c * step) % 30 != 0) ++step;
  for (int32_t s = 0; s < kSumCount; ++s) {
    // The other two channels add up to s - v, at most 510.
    int32_t lo = s > 510 ? s - 510 : 0, hi = s < 255 ? s : 255, base = s * a;
    int32_t v = lo;
    while (v <= hi && v < lo + step && (base + c * v) % 30 != 0) ++v;
    if (v > hi || (base + c * v) % 30 != 0) continue;
    for (; v <= hi; v += step) {
      if (Reduce(s, v, level) != Quotient(base + c * v)) {
        marks->bits[s][v >> 3] |= static_cast<uint8_t>(1u << (v & 7));
        marks->any = true;
      }
    }
  }
}

inline bool Marked(const ReductionMarks &marks, int32_t s, int32_t v) { return (marks.bits[s][v >> 3] >> (v & 7)) & 1; }

#if CAP_ADJUST_X86
// Shuffle masks between 48 interleaved bytes (16 pixels of blue, green, red) and three planes of
// 16 bytes. Gather: plane byte i of channel ch comes from interleaved byte 3i + ch, found in
// block (3i + ch) / 16. Scatter: interleaved byte k of block j is channel k % 3 of pixel k / 3.
struct ShuffleMasks {
  int8_t gather[3][3][16];   // [channel][source block][plane byte]
  int8_t scatter[3][3][16];  // [target block][channel][block byte]
};

constexpr ShuffleMasks MakeMasks() {
  ShuffleMasks m{};
  for (int ch = 0; ch < 3; ++ch)
    for (int block = 0; block < 3; ++block)
      for (int i = 0; i < 16; ++i) {
        int at = 3 * i + ch;
        m.gather[ch][block][i] = static_cast<int8_t>(at / 16 == block ? at % 16 : -1);
        int k = 16 * block + i;
        m.scatter[block][ch][i] = static_cast<int8_t>(k % 3 == ch ? k / 3 : -1);
      }
  return m;
}

constexpr ShuffleMasks kMasks = MakeMasks();

__attribute__((target("ssse3"))) inline __m128i Mask(const int8_t *m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m));
}

// floor(n / 30) for 16-bit lanes n below 7,651: n * 34,953 / 2^20 errs by less than 0.005.
__attribute__((target("ssse3"))) inline __m128i Div30(__m128i n) {
  return _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(static_cast<int16_t>(34953))), 4);
}

// The integer quotient for every pixel of whole groups of 16; returns the pixels done.
__attribute__((target("ssse3"))) uint32_t ReduceExactSsse3(uint8_t *p, uint32_t count, uint32_t level) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>(10 - level));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>(3 * level));
  uint32_t done = 0;
  for (; done + 16 <= count; done += 16, p += 48) {
    __m128i in[3];
    for (int b = 0; b < 3; ++b) in[b] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * b));
    __m128i plane[3];
    for (int ch = 0; ch < 3; ++ch)
      plane[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], Mask(kMasks.gather[ch][0])),
                                            _mm_shuffle_epi8(in[1], Mask(kMasks.gather[ch][1]))),
                               _mm_shuffle_epi8(in[2], Mask(kMasks.gather[ch][2])));
    __m128i lo[3], hi[3];
    for (int ch = 0; ch < 3; ++ch) {
      lo[ch] = _mm_unpacklo_epi8(plane[ch], zero);
      hi[ch] = _mm_unpackhi_epi8(plane[ch], zero);
    }
    __m128i base_lo = _mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(lo[0], lo[1]), lo[2]), a);
    __m128i base_hi = _mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(hi[0], hi[1]), hi[2]), a);
    for (int ch = 0; ch < 3; ++ch) {
      __m128i q_lo = Div30(_mm_add_epi16(base_lo, _mm_mullo_epi16(lo[ch], c)));
      __m128i q_hi = Div30(_mm_add_epi16(base_hi, _mm_mullo_epi16(hi[ch], c)));
      plane[ch] = _mm_packus_epi16(q_lo, q_hi);
    }
    for (int b = 0; b < 3; ++b) {
      __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(plane[0], Mask(kMasks.scatter[b][0])),
                                              _mm_shuffle_epi8(plane[1], Mask(kMasks.scatter[b][1]))),
                                 _mm_shuffle_epi8(plane[2], Mask(kMasks.scatter[b][2])));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * b), out);
    }
  }
  return done;
}

#endif

// The exact reduction of whole groups of 16 by the vector unit, chosen once at start; returns
// the pixels done (none without it).
uint32_t ReduceExactNone(uint8_t *, uint32_t, uint32_t) { return 0; }
using ReduceExactFn = uint32_t (*)(uint8_t *p, uint32_t count, uint32_t level);
ReduceExactFn ProcessorReduceExact() {
#if CAP_ADJUST_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return ReduceExactSsse3;
#endif
  return ReduceExactNone;
}
const ReduceExactFn kReduceExact = ProcessorReduceExact();

// The reduction one pixel at a time, with the marked pairs taken from the formula.
void ReducePlain(uint8_t *p, uint32_t count, uint32_t level, const ReductionMarks &marks) {
  const int32_t a = 10 - static_cast<int32_t>(level), c = 3 * static_cast<int32_t>(level);
  for (uint32_t i = 0; i < count; ++i, p += 3) {
    int32_t s = p[0] + p[1] + p[2], base = s * a;
    for (int ch = 0; ch < 3; ++ch) {
      int32_t v = p[ch];
      int32_t q = marks.any && Marked(marks, s, v) ? Reduce(s, v, level) : Quotient(base + c * v);
      p[ch] = static_cast<uint8_t>(q);
    }
  }
}

void ApplyTables(uint8_t *p, uint32_t count, const uint8_t (&table)[3][256]) {
  for (uint32_t i = 0; i < count; ++i, p += 3) {
    p[0] = table[0][p[0]];
    p[1] = table[1][p[1]];
    p[2] = table[2][p[2]];
  }
}

}  // namespace

CAP_DOUBLE_MATH int32_t SlotGain(int32_t v, int32_t gain) {
  if (gain == 10) return v;
  if (gain < 10) return static_cast<int32_t>((gain / 10.0) * v);
  int32_t t = static_cast<int32_t>(((gain - 10) / 10.0) * v + v);
  return t > 254 ? 255 : t;
}

void AdjustPixels(uint8_t *pixels, uint32_t count, uint32_t level, uint32_t red_gain, uint32_t green_gain,
                  uint32_t blue_gain) {
  const uint32_t gains[3] = {blue_gain, green_gain, red_gain};  // in byte order
  uint8_t table[3][256];
  if (level > kAdjustNone) {
    for (int ch = 0; ch < 3; ++ch)
      for (int32_t v = 0; v < 256; ++v)
        table[ch][v] = static_cast<uint8_t>(SlotGain(Brighten(v, level), static_cast<int32_t>(gains[ch])));
    ApplyTables(pixels, count, table);
    return;
  }
  ReductionMarks marks;
  MarkInexactPairs(level, &marks);
  uint32_t done = 0;
  if (!marks.any) done = kReduceExact(pixels, count, level);
  ReducePlain(pixels + 3 * done, count - done, level, marks);
  if (gains[0] != kAdjustNone || gains[1] != kAdjustNone || gains[2] != kAdjustNone) {
    for (int ch = 0; ch < 3; ++ch)
      for (int32_t v = 0; v < 256; ++v) table[ch][v] = static_cast<uint8_t>(SlotGain(v, static_cast<int32_t>(gains[ch])));
    ApplyTables(pixels, count, table);
  }
}
