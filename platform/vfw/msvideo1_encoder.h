// Our Microsoft Video 1 compressor, 16-bit mode: 24-bit DIB pictures in, CRAM frames out.
//
// Method: the picture is cut into 4 x 4 blocks, coded from the bottom block-row up. For each
// block the candidate codings are skip (delta frames only), fill, 2-colour and 8-colour; each is
// scored as squared error plus lambda times the bytes it costs. The error is measured in 8-bit
// RGB against what a decoder shows (5-bit values widened by bit replication), and the encoder
// keeps that decoded picture as its reference so that skips and delta frames are judged against
// what the viewer really holds. In a key frame each block takes its cheapest coding. In a delta
// frame a run of skips costs one code however long it is, so the skips and codings of a block
// row are chosen together: the sequence with the lowest total score, found exactly by walking
// the row once with the best score so far for ending on a coded block and for ending in a run
// (a greedy choice block by block broke runs with fills that each looked cheaper, and spent
// about a quarter more bytes for the same error on panning and still pictures).
//
// Quality to threshold: lambda is the squared error (summed over R, G and B, 8-bit units) that
// one byte of output must remove before it is spent. It halves for every 1,250 steps of
// quality: lambda(q) = 2,048 x 2^((6,500 - q) / 1,250), so 6,500 gives 2,048, 10,000 gives
// about 294 and 0 about 75,300. At 6,500 that spends no more bytes than ffmpeg's msvideo1 on
// photographic frames, still or panning, for at least 1 dB more PSNR (heavy night noise: about
// its bytes for 0.7 dB more). The scores also give exact shortcuts: a coding is not tried once
// the best score so far is within its cost, nor once a skip beats it wherever it falls in a run.
//
// Block rows: a block's coding depends only on its own pixels, the reference's pixels under it
// and the other blocks of its own block row (the first skip of a row pays for a code, whatever
// the row below ended with), so every block row is coded on its own, by as many threads as the
// process has processors, and the rows are then joined in order, runs of skips merging across
// row ends. The bytes are the same whatever the number of threads.
//
// The row coder is built several times, for the plain processor and for its vector units
// (SSE2, AVX2); the processor's own is chosen once at start. The SSE2 code loads a block's
// pixels and fits its two and eight colours with hand-written vector code (run VEX-encoded by
// the AVX2 coder: 256-bit fitting was slower); every unit gives the plain code's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace capwin {

struct Msv1Workers;  // the threads that code block rows beside the caller's
struct Msv1WorkersStop {
  void operator()(Msv1Workers *w) const;
};

// What one block row coded: its codes without the skips at either end, which the join merges.
struct Msv1Row {
  uint32_t bytes = 0;     // codes written at the row's place in Msv1Encoder::row_codes
  int32_t leading = 0;    // skipped blocks before the first coded one (all of them if none)
  int32_t trailing = 0;   // skipped blocks after the last coded one
  bool any_coded = false;
};

// One block's part in its row's choice between skips and codings (delta frames).
struct Msv1BlockCost {
  uint8_t bytes = 0;  // its best coding's bytes; 0 once it is to be skipped
  uint8_t from = 0;   // bit 0 / bit 1: the best score ending on it coded / skipped follows a skip
};

struct Msv1Encoder {
  int width = 0;             // picture width in pixels, a multiple of 4
  int height = 0;            // picture height in pixels, a multiple of 4
  int blocks_wide = 0;       // width / 4
  int blocks_high = 0;       // height / 4
  int32_t lambda = 0;        // squared error per byte, from the quality
  bool has_reference = false;  // a frame has been coded, so delta frames are possible
  std::vector<uint8_t> reference;  // the decoder's picture: B, G, R rows of width x 3, bottom first
  std::vector<uint8_t> row_codes;  // each block row's codes, blocks_wide x 18 bytes apart
  std::vector<Msv1BlockCost> costs;  // per block, rows bottom first
  std::vector<Msv1Row> rows;
  int threads = 0;                 // threads that code rows, the caller's included; 0: the processors
  std::unique_ptr<Msv1Workers, Msv1WorkersStop> workers;  // started by the first frame that needs them
};

// The row coders a processor can run, for tests and benchmarks that compare them.
enum class Msv1Isa { Plain, Sse2, Avx2 };
// The best the processor has (chosen once at start).
Msv1Isa msv1_best_isa();
// Codes with the given row coder from now on (one the processor has); returns the one before.
Msv1Isa msv1_use_isa(Msv1Isa isa);

// What the row coder of a unit makes of one 4 x 4 block, for tests that compare the units: the
// block's colour sums, its 2-colour fit and the 2-colour fits of its four quads (RGB555 colours
// a, b; mask bit i set = colour a, pixels in the coder's quad order; errors as squared sums).
struct Msv1BlockFits {
  int32_t sum[3];  // R, G, B
  uint16_t two[2];
  uint32_t two_mask;
  int32_t two_error;
  uint16_t quad[4][2];
  uint32_t quad_mask[4];
  int32_t quad_error[4];
};
// block: 4 rows of 4 B, G, R pixels (12 bytes each), bottom row first. isa must be one the
// processor has.
Msv1BlockFits msv1_fit_block(Msv1Isa isa, const uint8_t block[48]);

// At most this many threads for each encoder started from now on (0: no limit beyond the
// processors), for tests and benchmarks that compare thread counts; returns the limit before.
// capwin's AVIFile shows it, so that a test can set it for the compressor behind AVIFile.
#if defined(_WIN32)
int msv1_limit_threads(int threads);
#else
__attribute__((visibility("default"))) int msv1_limit_threads(int threads);
#endif

// The rate-distortion weight for a quality 0..10000 (values above 10000 count as 10000).
int32_t msv1_lambda_for_quality(uint32_t quality);

// Prepares e for pictures of width x height (keeping its threads); false when either is not a positive multiple of 4
// or the picture is larger than 16384 x 16384, or memory runs out.
bool msv1_encoder_init(Msv1Encoder &e, int width, int height, uint32_t quality);

// The largest frame the compressor can produce for the size (every block in 8-colour mode plus
// the end code).
std::size_t msv1_max_frame_bytes(int width, int height);

// Codes one picture. bottom_row points at the first byte of the picture's bottom row of
// B, G, R triplets; stride is the byte distance from a row to the row above it (the DIB row
// size for bottom-up DIBs, its negative for top-down ones). A key frame (or the first frame)
// has no skips. out must hold msv1_max_frame_bytes. Returns the bytes written.
std::size_t msv1_encode_frame(Msv1Encoder &e, const uint8_t *bottom_row, std::ptrdiff_t stride, bool key_frame,
                              uint8_t *out);

// Copies the encoder's reference (the picture a decoder holds after the last frame) out as
// 24-bit B, G, R rows, laid out like msv1_encode_frame's input.
void msv1_reference_picture(const Msv1Encoder &e, uint8_t *bottom_row, std::ptrdiff_t stride);

}  // namespace capwin
