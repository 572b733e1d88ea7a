// The Linux engine: libjpeg-turbo's TurboJPEG API.
//
// Method: a TurboJPEG handle serves one thread at a time, so each thread keeps its own pair
// (made on first use, destroyed when the thread ends); no lock is taken on any path. Decoding
// writes straight into the caller's rows (TJPF_BGR, TJFLAG_BOTTOMUP, the padded pitch), and
// any warning libjpeg raises fails the decode: a truncated or corrupt JPEG would otherwise
// come back as a picture whose lower part is grey, reported as good.
#include <string.h>
#include <turbojpeg.h>

#include "engine.h"

namespace capjpeg {

struct DecodeJob {
  tjhandle handle;     // this thread's decompressor
  const uint8_t *jpeg; // the bytes being decoded
  size_t count;
  int width;           // from the header
  int height;
};

namespace {

constexpr int kDecodeFlags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

struct ThreadHandles {
  tjhandle compress = nullptr;
  tjhandle decompress = nullptr;
  DecodeJob job{};
  ~ThreadHandles() {
    if (compress != nullptr) tjDestroy(compress);
    if (decompress != nullptr) tjDestroy(decompress);
  }
};

thread_local ThreadHandles handles;

tjhandle compressor() {
  if (handles.compress == nullptr) handles.compress = tjInitCompress();
  return handles.compress;
}

tjhandle decompressor() {
  if (handles.decompress == nullptr) handles.decompress = tjInitDecompress();
  return handles.decompress;
}

// A handle that failed is not used again: tjDecompressHeader3 (2.1) returns from a failed header
// without resetting its decompressor, and the next header read would go on from the middle of
// the old one and fail ("Bogus marker length"). A new handle costs little beside a decode.
void drop(tjhandle *handle) {
  tjDestroy(*handle);
  *handle = nullptr;
}

}  // namespace

bool engine_start() { return true; }
void engine_end() {}

size_t engine_encode(const EncodeSource &source, int quality, uint8_t *out, size_t capacity) {
  tjhandle handle = compressor();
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
                  direct ? flags | TJFLAG_NOREALLOC : flags) != 0) {
    drop(&handles.compress);
  } else if (size <= capacity) {
    if (!direct) memcpy(out, dest, size);
    written = size;
  }
  if (!direct) tjFree(dest);
  return written;
}

DecodeJob *engine_decode_open(const uint8_t *jpeg, size_t count, uint32_t *width, uint32_t *height) {
  tjhandle handle = decompressor();
  if (handle == nullptr) return nullptr;
  int w = 0;
  int h = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle, jpeg, count, &w, &h, &subsampling, &colourspace) != 0 || w <= 0 || h <= 0) {
    drop(&handles.decompress);
    return nullptr;
  }
  handles.job = DecodeJob{handle, jpeg, count, w, h};
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return &handles.job;
}

bool engine_decode_rows(DecodeJob *job, uint8_t *pixels, size_t pitch) {
  if (tjDecompress2(job->handle, job->jpeg, job->count, pixels, job->width, static_cast<int>(pitch), job->height,
                    TJPF_BGR, kDecodeFlags) == 0)
    return true;
  drop(&handles.decompress);
  return false;
}

void engine_decode_close(DecodeJob *job) { job->jpeg = nullptr; }

}  // namespace capjpeg
