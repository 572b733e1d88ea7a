// capmsvc.dll's driver entry: the ICM messages of a 'vidc' driver. It compresses 24-bit
// pictures to Microsoft Video 1 (our compressor, for systems without the platform's own, such
// as Wine) and decompresses Microsoft Video 1 (16- and 8-bit), "I420" and "IYUV" to 24-bit
// pictures (so that
// nothing a decode-only driver we take the place of played stops playing, and DrawDib can draw
// YUV pictures where the system has no decompressor for them).
//
// The compressor keeps its own reference picture, so it tells AVIFile it needs no previous
// frame (VIDCF_FASTTEMPORALC); it makes a frame a key frame when asked to, and else also when
// the frame number is 7 or more past the last key frame's or goes back (a caller that never
// asks, or one that restarts, still gets the system's period). DllRegisterServer installs the
// driver under the names the system lacks (driver_register.cpp); a process can also install it
// for itself with ICInstall and ICINSTALL_FUNCTION given DriverProc.
#include <windows.h>
#include <vfw.h>

#include <cstdlib>
#include <new>

#include "vfw/msvideo1_encoder.h"
#include "vfw/yuv_rgb.h"
#include "vfw_driver/msvc_driver.h"
#include "vfw_driver/msvideo1_decoder.h"

namespace {

constexpr DWORD kDefaultQuality = 7500;
constexpr LONG kKeyFrameEvery = 7;  // the period of the system's export, and of capwin's AVIFile

struct Instance {
  DWORD handler = 0;  // the name the driver was opened under
  capwin::Msv1Encoder encoder;
  DWORD quality = kDefaultQuality;
  bool begun = false;
  LONG last_key = -1;  // frame number of the last key frame coded; -1 before the first
  capmsvc::Msv1Picture picture;  // what a viewer of the decoded MS Video 1 stream holds
};

LONG Rows(const BITMAPINFOHEADER *h) { return h->biHeight < 0 ? -h->biHeight : h->biHeight; }

bool IsMsvc(DWORD fourcc) {
  return fourcc == capmsvc::kFourccMsvc || fourcc == capmsvc::kFourccCram || fourcc == mmioFOURCC('m', 's', 'v', 'c') ||
         fourcc == mmioFOURCC('c', 'r', 'a', 'm');
}
bool IsYuv(DWORD fourcc) {
  return fourcc == capmsvc::kFourccI420 || fourcc == capmsvc::kFourccIYUV || fourcc == mmioFOURCC('i', '4', '2', '0') ||
         fourcc == mmioFOURCC('i', 'y', 'u', 'v');
}

// ---- Compression ----

bool input_ok(const BITMAPINFOHEADER *in) {
  if (in == nullptr || in->biCompression != BI_RGB || in->biBitCount != 24 || in->biPlanes != 1) return false;
  const LONG h = Rows(in);
  return in->biWidth > 0 && h > 0 && in->biWidth % 4 == 0 && h % 4 == 0 && in->biWidth <= 16384 && h <= 16384;
}

// A bottom-up picture of in's size in the given bits and compression.
void picture_format(const BITMAPINFOHEADER *in, WORD bits, DWORD compression, DWORD size_image,
                    BITMAPINFOHEADER *out) {
  ZeroMemory(out, sizeof *out);
  out->biSize = sizeof *out;
  out->biWidth = in->biWidth;
  out->biHeight = Rows(in);
  out->biPlanes = 1;
  out->biBitCount = bits;
  out->biCompression = compression;
  out->biSizeImage = size_image;
}

void output_format(const BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
  picture_format(in, 16, capmsvc::kFourccCram, static_cast<DWORD>(in->biWidth) * static_cast<DWORD>(Rows(in)) * 2, out);
}

bool output_ok(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
  if (out == nullptr) return true;
  return IsMsvc(out->biCompression) && out->biBitCount == 16 && out->biWidth == in->biWidth && out->biHeight == Rows(in);
}

LRESULT compress(Instance &s, ICCOMPRESS *c) {
  if (c == nullptr || !input_ok(c->lpbiInput) || c->lpbiOutput == nullptr || c->lpOutput == nullptr ||
      c->lpInput == nullptr)
    return ICERR_BADFORMAT;
  const BITMAPINFOHEADER &in = *c->lpbiInput;
  const LONG h = Rows(&in);
  if (!s.begun || s.encoder.width != in.biWidth || s.encoder.height != h) {
    if (!capwin::msv1_encoder_init(s.encoder, in.biWidth, h, s.quality)) return ICERR_MEMORY;
    s.begun = true;
    s.last_key = -1;
  }
  const DWORD quality = c->dwQuality == static_cast<DWORD>(ICQUALITY_DEFAULT) ? s.quality : c->dwQuality;
  s.encoder.lambda = capwin::msv1_lambda_for_quality(quality);
  const std::ptrdiff_t row = (static_cast<std::ptrdiff_t>(in.biWidth) * 3 + 3) & ~std::ptrdiff_t{3};
  const auto *pixels = static_cast<const uint8_t *>(c->lpInput);
  const uint8_t *bottom = in.biHeight < 0 ? pixels + row * (h - 1) : pixels;
  const LONG frame = c->lFrameNum;
  const bool key = (c->dwFlags & ICCOMPRESS_KEYFRAME) != 0 || s.last_key < 0 || frame < s.last_key ||
                   frame - s.last_key >= kKeyFrameEvery;
  std::size_t n = capwin::msv1_encode_frame(s.encoder, bottom, in.biHeight < 0 ? -row : row, key,
                                            static_cast<uint8_t *>(c->lpOutput));
  if (key) s.last_key = frame;
  output_format(&in, c->lpbiOutput);
  c->lpbiOutput->biSizeImage = static_cast<DWORD>(n);
  if (c->lpckid != nullptr) *c->lpckid = mmioFOURCC('d', 'c', 0, 0);
  if (c->lpdwFlags != nullptr) *c->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
  return ICERR_OK;
}

// ---- Decompression ----

bool decompress_input_ok(const BITMAPINFOHEADER *in) {
  if (in == nullptr || in->biWidth <= 0 || in->biHeight == 0 || in->biWidth > 16384 || Rows(in) > 16384) return false;
  if (IsMsvc(in->biCompression))
    return (in->biBitCount == 16 || (in->biBitCount == 8 && in->biClrUsed <= 256)) && in->biWidth % 4 == 0 &&
           Rows(in) % 4 == 0;
  return IsYuv(in->biCompression);
}

bool decompress_output_ok(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
  if (out == nullptr) return true;
  return out->biCompression == BI_RGB && out->biBitCount == 24 && out->biWidth == in->biWidth && Rows(out) == Rows(in);
}

void decompress_format(const BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
  picture_format(in, 24, BI_RGB, static_cast<DWORD>((in->biWidth * 3 + 3) & ~3) * static_cast<DWORD>(Rows(in)), out);
}

void yuv_to_bgr(const BITMAPINFOHEADER &in, const uint8_t *src, uint8_t *bottom_row, std::ptrdiff_t stride) {
  const int w = in.biWidth, h = Rows(&in);
  const std::size_t cw = static_cast<std::size_t>((w + 1) / 2);
  const uint8_t *u_plane = src + static_cast<std::size_t>(w) * h;
  const uint8_t *v_plane = u_plane + cw * static_cast<std::size_t>((h + 1) / 2);
  for (int y = 0; y < h; ++y) {  // YUV rows are stored top first
    const uint8_t *yr = src + static_cast<std::size_t>(w) * y;
    const uint8_t *ur = u_plane + cw * static_cast<std::size_t>(y / 2), *vr = v_plane + cw * static_cast<std::size_t>(y / 2);
    uint8_t *out = bottom_row + stride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const uint32_t rgb = capwin::yuv_to_rgb(yr[x], ur[x / 2], vr[x / 2]);
      out[3 * x] = static_cast<uint8_t>(rgb);
      out[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
    }
  }
}

LRESULT decompress(Instance &s, const ICDECOMPRESS *d) {
  if (d == nullptr || !decompress_input_ok(d->lpbiInput) || d->lpInput == nullptr || d->lpOutput == nullptr ||
      d->lpbiOutput == nullptr || !decompress_output_ok(d->lpbiInput, d->lpbiOutput))
    return ICERR_BADFORMAT;
  const BITMAPINFOHEADER &in = *d->lpbiInput;
  const LONG h = Rows(&in);
  const std::ptrdiff_t row = (static_cast<std::ptrdiff_t>(in.biWidth) * 3 + 3) & ~std::ptrdiff_t{3};
  auto *pixels = static_cast<uint8_t *>(d->lpOutput);
  const bool top_down = d->lpbiOutput->biHeight < 0;
  uint8_t *bottom = top_down ? pixels + row * (h - 1) : pixels;
  const std::ptrdiff_t stride = top_down ? -row : row;
  if (IsYuv(in.biCompression)) {
    yuv_to_bgr(in, static_cast<const uint8_t *>(d->lpInput), bottom, stride);
    return ICERR_OK;
  }
  if (s.picture.width != in.biWidth || s.picture.height != h) {
    if (!capmsvc::msv1_picture_init(s.picture, in.biWidth, h)) return ICERR_MEMORY;
  }
  // The frame's byte count is biSizeImage; a header without one is read at most as far as the
  // largest frame of the size can reach.
  std::size_t size = in.biSizeImage != 0 ? in.biSizeImage : capwin::msv1_max_frame_bytes(in.biWidth, h);
  const auto *frame = static_cast<const uint8_t *>(d->lpInput);
  const bool eight = in.biBitCount == 8;
  const bool whole = eight ? capmsvc::msv1_decode_frame8(frame, size, s.picture)
                           : capmsvc::msv1_decode_frame(frame, size, s.picture);
  if ((d->dwFlags & ICDECOMPRESS_HURRYUP) == 0) {
    if (eight) {
      // The palette follows the header, as in every BITMAPINFO.
      const int colours = in.biClrUsed != 0 ? static_cast<int>(in.biClrUsed) : 256;
      capmsvc::msv1_picture8_to_bgr(s.picture, reinterpret_cast<const uint8_t *>(&in) + in.biSize, colours, bottom, stride);
    } else {
      capmsvc::msv1_picture_to_bgr(s.picture, bottom, stride);
    }
  }
  return whole ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT get_info(const Instance *s, ICINFO *info, LPARAM size) {
  if (info == nullptr || size < static_cast<LPARAM>(sizeof(ICINFO))) return 0;
  const bool yuv = s != nullptr && IsYuv(s->handler);
  ZeroMemory(info, sizeof *info);
  info->dwSize = sizeof *info;
  info->fccType = ICTYPE_VIDEO;
  info->fccHandler = yuv ? s->handler : capmsvc::kFourccMsvc;
  info->dwFlags = yuv ? 0 : VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC;
  info->dwVersion = 1;
  info->dwVersionICM = ICVERSION;
  lstrcpyW(info->szName, yuv ? L"IYUV" : L"MSVC");
  lstrcpyW(info->szDescription, yuv ? L"YUV 4:2:0 (capsupport)" : L"Microsoft Video 1 (capsupport)");
  return sizeof *info;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1,
                                                           LPARAM p2) {
  auto *s = reinterpret_cast<Instance *>(id);
  switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    case DRV_OPEN: {
      auto *open = reinterpret_cast<ICOPEN *>(p2);
      if (open != nullptr && open->fccType != ICTYPE_VIDEO) return 0;
      // Drawing straight to the screen is left to DrawDib, which decompresses through us.
      if (open != nullptr && (open->dwFlags & ICMODE_DRAW) != 0) return 0;
      // YUV pictures are only decompressed here.
      if (open != nullptr && IsYuv(open->fccHandler) && (open->dwFlags & ICMODE_COMPRESS) != 0) return 0;
      auto *instance = new (std::nothrow) Instance;
      if (instance == nullptr) return 0;
      instance->handler = open != nullptr ? open->fccHandler : capmsvc::kFourccMsvc;
      if (open != nullptr) open->dwError = ICERR_OK;
      return reinterpret_cast<LRESULT>(instance);
    }
    case DRV_CLOSE:
      delete s;
      return 1;
    case DRV_QUERYCONFIGURE:
      return 0;
    case ICM_GETINFO:
      return get_info(s, reinterpret_cast<ICINFO *>(p1), p2);
    case ICM_GETDEFAULTQUALITY:
      if (p1 == 0) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD *>(p1) = kDefaultQuality;
      return ICERR_OK;
    case ICM_GETQUALITY:
      if (p1 == 0 || s == nullptr) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD *>(p1) = s->quality;
      return ICERR_OK;
    case ICM_SETQUALITY:
      if (s == nullptr) return ICERR_BADPARAM;
      s->quality = p1 > 10000 ? 10000 : static_cast<DWORD>(p1);
      return ICERR_OK;
    case ICM_COMPRESS_QUERY: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (s != nullptr && IsYuv(s->handler)) return ICERR_BADFORMAT;
      return input_ok(in) && output_ok(in, reinterpret_cast<const BITMAPINFOHEADER *>(p2)) ? ICERR_OK
                                                                                             : ICERR_BADFORMAT;
    }
    case ICM_COMPRESS_GET_FORMAT: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (p2 == 0) return sizeof(BITMAPINFOHEADER);
      if (!input_ok(in)) return ICERR_BADFORMAT;
      output_format(in, reinterpret_cast<BITMAPINFOHEADER *>(p2));
      return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (!input_ok(in)) return 0;
      return static_cast<LRESULT>(capwin::msv1_max_frame_bytes(in->biWidth, Rows(in)));
    }
    case ICM_COMPRESS_BEGIN: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (s == nullptr || !input_ok(in) || !output_ok(in, reinterpret_cast<const BITMAPINFOHEADER *>(p2)))
        return ICERR_BADFORMAT;
      if (!capwin::msv1_encoder_init(s->encoder, in->biWidth, Rows(in), s->quality)) return ICERR_MEMORY;
      s->begun = true;
      s->last_key = -1;
      return ICERR_OK;
    }
    case ICM_COMPRESS:
      return s == nullptr ? ICERR_BADPARAM : compress(*s, reinterpret_cast<ICCOMPRESS *>(p1));
    case ICM_COMPRESS_END:
      if (s != nullptr) s->begun = false;
      return ICERR_OK;
    case ICM_COMPRESS_FRAMES_INFO:
      return ICERR_OK;
    case ICM_DECOMPRESS_QUERY: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      return decompress_input_ok(in) && decompress_output_ok(in, reinterpret_cast<const BITMAPINFOHEADER *>(p2))
                 ? ICERR_OK
                 : ICERR_BADFORMAT;
    }
    case ICM_DECOMPRESS_GET_FORMAT: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (!decompress_input_ok(in)) return ICERR_BADFORMAT;
      if (p2 == 0) return sizeof(BITMAPINFOHEADER);
      decompress_format(in, reinterpret_cast<BITMAPINFOHEADER *>(p2));
      return ICERR_OK;
    }
    case ICM_DECOMPRESS_BEGIN: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (s == nullptr || !decompress_input_ok(in) ||
          !decompress_output_ok(in, reinterpret_cast<const BITMAPINFOHEADER *>(p2)))
        return ICERR_BADFORMAT;
      // A new stream starts from black, as a viewer's picture does.
      if (IsMsvc(in->biCompression) && !capmsvc::msv1_picture_init(s->picture, in->biWidth, Rows(in)))
        return ICERR_MEMORY;
      return ICERR_OK;
    }
    case ICM_DECOMPRESS:
      return s == nullptr ? ICERR_BADPARAM : decompress(*s, reinterpret_cast<const ICDECOMPRESS *>(p1));
    case ICM_DECOMPRESS_END:
      return ICERR_OK;
    default:
      if (message < DRV_USER) return DefDriverProc(id, driver, message, p1, p2);
      return ICERR_UNSUPPORTED;
  }
}
