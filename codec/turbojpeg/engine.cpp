// The Linux engine: libjpeg-turbo's TurboJPEG API.
//
// Method: every call makes its own TurboJPEG handle and destroys it before it returns, so calls
// on any number of threads share nothing and no lock is taken; the benchmark shows making a
// handle costs nothing measurable beside a 640 x 480 frame. A fresh handle also means no call
// inherits a state an earlier failure left behind (2.1's tjDecompressHeader3 returns from a bad
// header without resetting its decompressor). Decoding writes straight into the caller's rows
// (TJPF_BGR, TJFLAG_BOTTOMUP, the padded pitch), and any warning libjpeg raises fails the decode:
// a truncated or corrupt JPEG would otherwise come back as a picture whose lower part is grey,
// reported as good.
#include <string.h>
#include <turbojpeg.h>

#include <new>

#include "engine.h"

namespace capjpeg {

struct DecodeJob {
  tjhandle handle;      // this call's decompressor
  const uint8_t *jpeg;  // the bytes being decoded
  size_t count;
  int width;            // from the header
  int height;
};

namespace {
constexpr int kDecodeFlags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
}  // namespace

bool engine_start() { return true; }
void engine_end() {}

size_t engine_encode(const EncodeSource &source, int quality, uint8_t *out, size_t capacity) {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return 0;
  const int width = static_cast<int>(source.width);
  const int height = static_cast<int>(source.height);
  const int pitch = static_cast<int>(source.pitch);
  const int format = source.bgrx ? TJPF_BGRX : TJPF_BGR;
  const int flags = source.bottom_up ? TJFLAG_BOTTOMUP : 0;

  // When the worst case fits, the library writes into the caller's buffer and may not grow it;
  // otherwise it compresses into its own buffer, and the result is copied only if it fits.
  const unsigned long worst = tjBufSize(width, height, TJSAMP_420);
  const bool direct = worst != static_cast<unsigned long>(-1) && worst <= capacity;
  unsigned char *dest = direct ? out : nullptr;
  unsigned long size = 0;
  size_t written = 0;
  if (tjCompress2(handle, source.rows, width, pitch, height, format, &dest, &size, TJSAMP_420, quality,
                  direct ? flags | TJFLAG_NOREALLOC : flags) == 0 &&
      size <= capacity) {
    if (!direct) memcpy(out, dest, size);
    written = size;
  }
  if (!direct) tjFree(dest);
  tjDestroy(handle);
  return written;
}

DecodeJob *engine_decode_open(const uint8_t *jpeg, size_t count, uint32_t *width, uint32_t *height) {
  DecodeJob *job = new (std::nothrow) DecodeJob{tjInitDecompress(), jpeg, count, 0, 0};
  if (job == nullptr) return nullptr;
  int subsampling = 0;
  int colourspace = 0;
  if (job->handle == nullptr ||
      tjDecompressHeader3(job->handle, jpeg, count, &job->width, &job->height, &subsampling, &colourspace) != 0 ||
      job->width <= 0 || job->height <= 0) {
    engine_decode_close(job);
    return nullptr;
  }
  *width = static_cast<uint32_t>(job->width);
  *height = static_cast<uint32_t>(job->height);
  return job;
}

bool engine_decode_rows(DecodeJob *job, uint8_t *pixels, size_t pitch) {
  return tjDecompress2(job->handle, job->jpeg, job->count, pixels, job->width, static_cast<int>(pitch), job->height,
                       TJPF_BGR, kDecodeFlags) == 0;
}

void engine_decode_close(DecodeJob *job) {
  if (job->handle != nullptr) tjDestroy(job->handle);
  delete job;
}

}  // namespace capjpeg
