// Library-to-AVI conversion: CapAviInit, CapAviEnd, CapToAviConv, CapBitDateDisp and the
// progress bar.
#include "video/avi_export.h"

#include <cstring>

#include "capjpeg.h"
#include "capsupport.h"
#include "caplib/format.h"
#include "caplib/libfile.h"
#include "frame/dib_draw.h"
#include "frame/page_memory.h"

AviExportState avi_export_state{};

namespace {

constexpr uint32_t kBmpFileHeaderSize = 14;
// The decoder writes the BMP file image 2 bytes into frame_image, so that the packed DIB after
// its 14-byte file header starts 4-byte aligned, as the GDI structures handed on to DrawDib and
// GetDIBits want to be.
constexpr uint32_t kImageAt = 2;
constexpr uint32_t kDibHeaderSize = 40;
constexpr DWORD kMaxRate = 10;
constexpr DWORD kKeyFrameEvery = 7;
constexpr DWORD kQuality = 6500;
constexpr COLORREF kProgressColour = 0x00FF0000;  // blue: colour values hold blue in the third byte
// The stream name: exactly 33 characters.
constexpr char kBanner[] = "capsupport: capture library video";
static_assert(sizeof kBanner - 1 == 33, "the banner is 33 characters");

struct FrameSize {
  LONG width, height;
};

FrameSize SizeOfType(int32_t size_type) {
  if (size_type == 2) return {160, 120};
  if (size_type == 1) return {320, 240};
  return {640, 480};
}

// "  " + the record's 20-byte time stamp + " ", cut at the stamp's first NUL if it has one.
void StampText(const uint8_t stamp[kCapTimeStampSize], char text[64]) {
  std::memset(text, 0, 64);
  text[0] = text[1] = ' ';
  std::memcpy(text + 2, stamp, kCapTimeStampSize);
  text[2 + kCapTimeStampSize] = ' ';
}

bool ReadExactly(HANDLE file, void *buffer, DWORD count) {
  DWORD got = 0;
  return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}

// Releases what a conversion holds, in this order: raw stream, compressed stream, file.
void ReleaseAvi(AviExportState &s) {
  if (s.raw != nullptr) AVIStreamRelease(s.raw);
  if (s.compressed != nullptr) AVIStreamRelease(s.compressed);
  if (s.file != nullptr) AVIFileRelease(s.file);
  s.raw = s.compressed = nullptr;
  s.file = nullptr;
}

// The frame to write for the record whose BMP file image of n bytes is in frame_image: the
// pixels stay where they are, re-rendered in place when the size, the layout or a stamp asks
// for it. Returns the pixel byte count, or 0 when there is no 24-bit picture of the format's
// size to write (the record is then passed over like one that does not decode).
uint32_t PrepareFrame(AviExportState &s, HWND render_window, const FrameSize &size, int32_t position,
                      const char *text, uint32_t n) {
  uint8_t *frame = s.frame_image + kImageAt + kBmpFileHeaderSize;
  const uint32_t capacity = kAviFrameBufferSize - kImageAt - kBmpFileHeaderSize;
  BITMAPINFOHEADER bi;
  std::memcpy(&bi, frame, sizeof bi);
  const bool as_decoded = bi.biWidth == size.width && bi.biHeight == size.height && bi.biBitCount == 24 &&
                          bi.biCompression == BI_RGB && position == 0;
  uint32_t pixels = 0;
  if (as_decoded) {
    pixels = n - kBmpFileHeaderSize - kDibHeaderSize;
  } else {
    int32_t p = DibRenderText(render_window, size.width, size.height, frame, capacity, frame, capacity, position, text);
    if (p <= 0) return 0;
    std::memcpy(&bi, frame, sizeof bi);
    if (bi.biBitCount != 24 || bi.biWidth != size.width || bi.biHeight != size.height) return 0;
    pixels = static_cast<uint32_t>(p);
  }
  const uint32_t needed = ((static_cast<uint32_t>(size.width) * 3 + 3) & ~3u) * static_cast<uint32_t>(size.height);
  return pixels >= needed ? pixels : 0;
}

// Steps 7 to 9: the library's records, one frame each. Returns the conversion's result.
int32_t ConvertRecords(AviExportState &s, HANDLE library, HWND render_window, HWND progress_window,
                       const FrameSize &size, int32_t position) {
  uint8_t raw_header[kCapHeaderSize];
  CapLibHeader h;
  if (!ReadExactly(library, raw_header, kCapHeaderSize)) return 1;
  CapHeaderParse(raw_header, kCapHeaderSize, &h);
  DWORD size_high = 0;
  const DWORD file_size = GetFileSize(library, &size_high);
  uint64_t offset = kCapHeaderSize;
  for (uint32_t d = 0; d < h.record_count; ++d) {
    uint8_t raw_record[kCapRecordHeaderSize];
    CapRecordHeader r;
    if (!ReadExactly(library, raw_record, kCapRecordHeaderSize)) return 1;
    CapRecordParse(raw_record, kCapRecordHeaderSize, &r);
    offset += kCapRecordHeaderSize;
    AviProgressDraw(progress_window, d + 1, h.record_count);
    char text[64];
    StampText(r.time_stamp, text);

    // A record too large for the buffer is passed over unread, like one that does not decode;
    // a library that ends inside it is cut short all the same.
    if (r.jpeg_size > kAviFrameBufferSize) {
      offset += r.jpeg_size;
      if (size_high == 0 && offset > file_size) return 1;
      LONG high = static_cast<LONG>(offset >> 32);
      if (SetFilePointer(library, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
              INVALID_SET_FILE_POINTER &&
          GetLastError() != NO_ERROR)
        return 1;
      continue;
    }
    if (!ReadExactly(library, s.jpeg_in, r.jpeg_size)) return 1;
    offset += r.jpeg_size;
    const int32_t n = JpegDecodeBounded(s.jpeg_in, static_cast<int32_t>(r.jpeg_size), s.frame_image + kImageAt,
                                        static_cast<int32_t>(kAviFrameBufferSize - kImageAt));
    if (n <= static_cast<int32_t>(kBmpFileHeaderSize)) continue;
    const uint32_t pixels = PrepareFrame(s, render_window, size, position, text, static_cast<uint32_t>(n));
    if (pixels == 0) continue;
    uint8_t *bits = s.frame_image + kImageAt + kBmpFileHeaderSize + kDibHeaderSize;
    // The compressor decides which frames are key frames. A platform whose compressed stream
    // adds the caller's flags to the compressor's (Wine's) would otherwise index every frame as
    // a key frame, delta frames included, and a player seeking to one would show garbage.
    if (AVIStreamWrite(s.compressed, static_cast<LONG>(d), 1, bits, static_cast<LONG>(pixels), 0, nullptr, nullptr) !=
        AVIERR_OK)
      return 1;
  }
  return 0;
}

}  // namespace

void AviProgressDraw(HWND window, uint32_t done, uint32_t total) {
  RECT rect;
  if (total == 0 || !GetClientRect(window, &rect)) return;
  rect.right = static_cast<LONG>(static_cast<double>(done) / static_cast<double>(total) * rect.right);
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  FillRect(dc, &rect, avi_export_state.progress_brush);
  ReleaseDC(window, dc);
}

extern "C" int32_t CAPSUPPORT_CALL CapAviInit(void) {
  AviExportState &s = avi_export_state;
  if (s.ready) return 1;
  s.frame_image = PageAlloc(kAviFrameBufferSize);
  if (s.frame_image == nullptr) return 2;
  s.jpeg_in = PageAlloc(kAviFrameBufferSize);
  if (s.jpeg_in == nullptr) {
    PageFree(s.frame_image);
    return 3;
  }
  AVIFileInit();
  s.progress_brush = CreateSolidBrush(kProgressColour);
  s.ready = 1;
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL CapAviEnd(void) {
  AviExportState &s = avi_export_state;
  if (!s.ready) return 1;
  PageFree(s.frame_image);
  PageFree(s.jpeg_in);
  AVIFileExit();
  DeleteObject(s.progress_brush);
  s.progress_brush = nullptr;
  s.ready = 0;
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL CapToAviConv(HWND render_window, const char *library_path, const char *avi_path,
                                                HWND progress_window, int32_t size_type, int32_t frame_rate,
                                                int32_t position) {
  AviExportState &s = avi_export_state;
  if (!s.ready) return 1;
  // A rate of 0 would make a video no player can time: refused before any file is made.
  if (frame_rate == 0 || library_path == nullptr || avi_path == nullptr) return 1;
  // Creating the video empties the file at avi_path: when that is the library itself, under
  // whatever spelling, nothing is created.
  if (CapSameFile(library_path, avi_path)) return 1;
  const FrameSize size = SizeOfType(size_type);
  BITMAPINFOHEADER format{};
  format.biSize = kDibHeaderSize;
  format.biWidth = size.width;
  format.biHeight = size.height;
  format.biPlanes = 1;
  format.biBitCount = 24;
  format.biCompression = BI_RGB;

  if (AVIFileOpenA(&s.file, avi_path, OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK || s.file == nullptr) {
    s.file = nullptr;
    return 1;
  }
  std::memset(&s.info, 0, sizeof s.info);
  s.info.fccType = streamtypeVIDEO;
  s.info.dwScale = 1;
  const DWORD rate = static_cast<DWORD>(frame_rate);
  s.info.dwRate = rate > kMaxRate ? kMaxRate : rate;
  std::memcpy(s.info.szName, kBanner, sizeof kBanner);
  // The stream header names the compressor and its quality. A platform that writes the header
  // from this record rather than from the compressed stream (Wine's AVIFile) would otherwise
  // leave both 0.
  s.info.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  s.info.dwQuality = kQuality;
  if (AVIFileCreateStreamA(s.file, &s.raw, &s.info) != AVIERR_OK) {
    s.raw = nullptr;
    ReleaseAvi(s);
    return 1;
  }
  std::memset(&s.options, 0, sizeof s.options);
  s.options.fccType = streamtypeVIDEO;
  s.options.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  s.options.dwKeyFrameEvery = kKeyFrameEvery;
  s.options.dwQuality = kQuality;
  // The platform uses dwKeyFrameEvery only with AVICOMPRESSF_KEYFRAMES (without it every frame
  // would be a key frame and the period of 7 would be lost).
  s.options.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
  if (AVIMakeCompressedStream(&s.compressed, s.raw, &s.options, nullptr) != AVIERR_OK ||
      AVIStreamSetFormat(s.compressed, 0, &format, kDibHeaderSize) != AVIERR_OK) {
    ReleaseAvi(s);
    return 1;
  }
  HANDLE library = CreateFileA(library_path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (library == INVALID_HANDLE_VALUE) {
    ReleaseAvi(s);
    return 2;
  }
  const int32_t result = ConvertRecords(s, library, render_window, progress_window, size, position);
  CloseHandle(library);
  ReleaseAvi(s);
  return result;
}

extern "C" int32_t CAPSUPPORT_CALL CapBitDateDisp(HDC dc, int32_t width, int32_t height, int32_t position,
                                                  const char *text) {
  const int32_t format = DibTextFormat(position);
  if (format < 0 || text == nullptr) return 0;
  RECT rect = {0, 0, width, height};
  DrawTextA(dc, text, lstrlenA(text), &rect, static_cast<UINT>(format));
  return 0;
}
