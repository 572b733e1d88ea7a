// Our Microsoft Video 1 compressor as a Windows video compressor driver (the ICM messages of a
// 'vidc' driver, compression only), for systems without the platform's own, such as Wine. It
// keeps its own reference picture, so it tells AVIFile it needs no previous frame
// (VIDCF_FASTTEMPORALC). Install it as vidc.MSVC, or in one process with ICInstall and
// ICINSTALL_FUNCTION given DriverProc.
#include <windows.h>
#include <vfw.h>

#include <cstdlib>
#include <new>

#include "vfw/msvideo1_encoder.h"

namespace {

constexpr DWORD kMsvc = mmioFOURCC('M', 'S', 'V', 'C');
constexpr DWORD kCram = mmioFOURCC('C', 'R', 'A', 'M');
constexpr DWORD kDefaultQuality = 7500;

struct Instance {
  capwin::Msv1Encoder encoder;
  DWORD quality = kDefaultQuality;
  bool begun = false;
};

bool input_ok(const BITMAPINFOHEADER *in) {
  if (in == nullptr || in->biCompression != BI_RGB || in->biBitCount != 24 || in->biPlanes != 1) return false;
  const LONG h = in->biHeight < 0 ? -in->biHeight : in->biHeight;
  return in->biWidth > 0 && h > 0 && in->biWidth % 4 == 0 && h % 4 == 0 && in->biWidth <= 16384 && h <= 16384;
}

void output_format(const BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
  const LONG h = in->biHeight < 0 ? -in->biHeight : in->biHeight;
  ZeroMemory(out, sizeof *out);
  out->biSize = sizeof *out;
  out->biWidth = in->biWidth;
  out->biHeight = h;
  out->biPlanes = 1;
  out->biBitCount = 16;
  out->biCompression = kCram;
  out->biSizeImage = static_cast<DWORD>(in->biWidth) * static_cast<DWORD>(h) * 2;
}

bool output_ok(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
  if (out == nullptr) return true;
  const LONG h = in->biHeight < 0 ? -in->biHeight : in->biHeight;
  return (out->biCompression == kCram || out->biCompression == kMsvc) && out->biBitCount == 16 &&
         out->biWidth == in->biWidth && out->biHeight == h;
}

LRESULT compress(Instance &s, ICCOMPRESS *c) {
  if (c == nullptr || !input_ok(c->lpbiInput) || c->lpbiOutput == nullptr || c->lpOutput == nullptr ||
      c->lpInput == nullptr)
    return ICERR_BADFORMAT;
  const BITMAPINFOHEADER &in = *c->lpbiInput;
  const LONG h = in.biHeight < 0 ? -in.biHeight : in.biHeight;
  if (!s.begun || s.encoder.width != in.biWidth || s.encoder.height != h) {
    if (!capwin::msv1_encoder_init(s.encoder, in.biWidth, h, s.quality)) return ICERR_MEMORY;
    s.begun = true;
  }
  const DWORD quality = c->dwQuality == static_cast<DWORD>(ICQUALITY_DEFAULT) ? s.quality : c->dwQuality;
  s.encoder.lambda = capwin::msv1_lambda_for_quality(quality);
  const std::ptrdiff_t row = (static_cast<std::ptrdiff_t>(in.biWidth) * 3 + 3) & ~std::ptrdiff_t{3};
  const auto *pixels = static_cast<const uint8_t *>(c->lpInput);
  const uint8_t *bottom = in.biHeight < 0 ? pixels + row * (h - 1) : pixels;
  const bool key = (c->dwFlags & ICCOMPRESS_KEYFRAME) != 0;
  std::size_t n = capwin::msv1_encode_frame(s.encoder, bottom, in.biHeight < 0 ? -row : row, key,
                                            static_cast<uint8_t *>(c->lpOutput));
  output_format(&in, c->lpbiOutput);
  c->lpbiOutput->biSizeImage = static_cast<DWORD>(n);
  if (c->lpckid != nullptr) *c->lpckid = mmioFOURCC('d', 'c', 0, 0);
  if (c->lpdwFlags != nullptr) *c->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
  return ICERR_OK;
}

LRESULT get_info(ICINFO *info, LPARAM size) {
  if (info == nullptr || size < static_cast<LPARAM>(sizeof(ICINFO))) return 0;
  ZeroMemory(info, sizeof *info);
  info->dwSize = sizeof *info;
  info->fccType = ICTYPE_VIDEO;
  info->fccHandler = kMsvc;
  info->dwFlags = VIDCF_QUALITY | VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC;
  info->dwVersion = 1;
  info->dwVersionICM = ICVERSION;
  lstrcpyW(info->szName, L"MSVC");
  lstrcpyW(info->szDescription, L"Microsoft Video 1 (capsupport)");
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
      const auto *open = reinterpret_cast<const ICOPEN *>(p2);
      if (open != nullptr && open->fccType != ICTYPE_VIDEO) return 0;
      // Compression only: a decompressor is looked for elsewhere.
      if (open != nullptr && (open->dwFlags & (ICMODE_COMPRESS | ICMODE_QUERY)) == 0) return 0;
      return reinterpret_cast<LRESULT>(new (std::nothrow) Instance);
    }
    case DRV_CLOSE:
      delete s;
      return 1;
    case DRV_QUERYCONFIGURE:
      return 0;
    case ICM_GETINFO:
      return get_info(reinterpret_cast<ICINFO *>(p1), p2);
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
      return static_cast<LRESULT>(capwin::msv1_max_frame_bytes(in->biWidth, std::abs(in->biHeight)));
    }
    case ICM_COMPRESS_BEGIN: {
      const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(p1);
      if (s == nullptr || !input_ok(in) || !output_ok(in, reinterpret_cast<const BITMAPINFOHEADER *>(p2)))
        return ICERR_BADFORMAT;
      if (!capwin::msv1_encoder_init(s->encoder, in->biWidth, std::abs(in->biHeight), s->quality))
        return ICERR_MEMORY;
      s->begun = true;
      return ICERR_OK;
    }
    case ICM_COMPRESS:
      return s == nullptr ? ICERR_BADPARAM : compress(*s, reinterpret_cast<ICCOMPRESS *>(p1));
    case ICM_COMPRESS_END:
      if (s != nullptr) s->begun = false;
      return ICERR_OK;
    case ICM_COMPRESS_FRAMES_INFO:
      return ICERR_OK;
    default:
      if (message < DRV_USER) return DefDriverProc(id, driver, message, p1, p2);
      return ICERR_UNSUPPORTED;
  }
}
