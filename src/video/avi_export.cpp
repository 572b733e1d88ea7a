// Library-to-AVI conversion: CapAviInit, CapAviEnd, CapToAviConv, CapBitDateDisp and the
// progress bar.
#include "video/avi_export.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "capjpeg.h"
#include "capsupport.h"
#include "caplib/format.h"
#include "caplib/libfile.h"
#include "frame/dib_draw.h"
#include "frame/lifecycle.h"
#include "frame/page_memory.h"
#include "video/avi_reader.h"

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

// The frame to write for the record whose BMP file image of n bytes is at image + kImageAt: the
// pixels stay where they are, re-rendered in place when the size, the layout or a stamp asks
// for it. Returns the pixel byte count, or 0 when there is no 24-bit picture of the format's
// size to write (the record is then passed over like one that does not decode).
uint32_t PrepareFrame(uint8_t *image, HDRAWDIB context, HWND render_window, const FrameSize &size, int32_t position,
                      const char *text, uint32_t n) {
  uint8_t *frame = image + kImageAt + kBmpFileHeaderSize;
  const uint32_t capacity = kAviFrameBufferSize - kImageAt - kBmpFileHeaderSize;
  BITMAPINFOHEADER bi;
  std::memcpy(&bi, frame, sizeof bi);
  const bool as_decoded = bi.biWidth == size.width && bi.biHeight == size.height && bi.biBitCount == 24 &&
                          bi.biCompression == BI_RGB && position == 0;
  uint32_t pixels = 0;
  if (as_decoded) {
    pixels = n - kBmpFileHeaderSize - kDibHeaderSize;
  } else {
    int32_t p = DibRenderTextThrough(context, render_window, size.width, size.height, frame, capacity, frame, capacity,
                                     position, text);
    if (p <= 0) return 0;
    std::memcpy(&bi, frame, sizeof bi);
    if (bi.biBitCount != 24 || bi.biWidth != size.width || bi.biHeight != size.height) return 0;
    pixels = static_cast<uint32_t>(p);
  }
  const uint32_t needed = ((static_cast<uint32_t>(size.width) * 3 + 3) & ~3u) * static_cast<uint32_t>(size.height);
  return pixels >= needed ? pixels : 0;
}

// One record as read and decoded, ahead of the frame's writing.
enum class Outcome {
  HeaderShort,  // the record header was cut short: the conversion ends with 1
  DataShort,    // the JPEG data were cut short (or could not be passed over): ends with 1
  Passed,       // no frame at this position: too large for the buffer, or not decodable
  Read,         // the JPEG bytes are in the slot, not decoded yet
  Decoded,      // a frame of `pixels` bytes after the BMP file and info headers at image + kImageAt
};

struct RecordSlot {
  uint8_t *jpeg = nullptr;   // kAviFrameBufferSize
  uint8_t *image = nullptr;  // kAviFrameBufferSize
  Outcome outcome = Outcome::HeaderShort;
  uint32_t jpeg_size = 0;
  int32_t n = 0;
  uint32_t pixels = 0;
  char text[64];
};

// The reading side of a conversion: the library's records in file order.
struct RecordReader {
  HANDLE library;
  uint32_t count;
  DWORD file_size, size_high;
  HWND render_window;  // for the frames that are re-rendered
  FrameSize size;
  int32_t position;
  uint64_t offset = kCapHeaderSize;
};

// Reads the next record's header and data into slot (in file order, so one reader at a time).
void ReadRecord(RecordReader &r, RecordSlot &slot) {
  uint8_t raw_record[kCapRecordHeaderSize];
  CapRecordHeader h;
  slot.outcome = Outcome::HeaderShort;
  if (!ReadExactly(r.library, raw_record, kCapRecordHeaderSize)) return;
  CapRecordParse(raw_record, kCapRecordHeaderSize, &h);
  r.offset += kCapRecordHeaderSize;
  StampText(h.time_stamp, slot.text);
  slot.outcome = Outcome::DataShort;
  // A record too large for the buffer is passed over unread, like one that does not decode;
  // a library that ends inside it is cut short all the same.
  if (h.jpeg_size > kAviFrameBufferSize) {
    r.offset += h.jpeg_size;
    if (r.size_high == 0 && r.offset > r.file_size) return;
    LONG high = static_cast<LONG>(r.offset >> 32);
    if (SetFilePointer(r.library, static_cast<LONG>(r.offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
      return;
    slot.outcome = Outcome::Passed;
    return;
  }
  if (!ReadExactly(r.library, slot.jpeg, h.jpeg_size)) return;
  r.offset += h.jpeg_size;
  slot.jpeg_size = h.jpeg_size;
  slot.outcome = Outcome::Read;
}

// Decodes the JPEG bytes that ReadRecord left in slot and prepares the frame, re-rendering it
// through the DrawDib context of the thread that runs this.
void DecodeRecord(const RecordReader &r, HDRAWDIB context, RecordSlot &slot) {
  slot.n = JpegDecodeBounded(slot.jpeg, static_cast<int32_t>(slot.jpeg_size), slot.image + kImageAt,
                             static_cast<int32_t>(kAviFrameBufferSize - kImageAt));
  if (slot.n <= static_cast<int32_t>(kBmpFileHeaderSize)) {
    slot.outcome = Outcome::Passed;
    return;
  }
  slot.pixels = PrepareFrame(slot.image, context, r.render_window, r.size, r.position, slot.text,
                             static_cast<uint32_t>(slot.n));
  slot.outcome = slot.pixels == 0 ? Outcome::Passed : Outcome::Decoded;
}

// Read-ahead: while the caller's thread compresses frame d, reader threads take the next
// records in file order (one at a time, under read_lock) into a ring of slots, and decode and
// re-render them side by side, each through a DrawDib context of its own; while the next frame
// is not ready the caller's thread takes records too. Slot d % slot_count carries record d; each
// slot is handed back and forth by a pair of events, so no record fills a slot before the caller
// has written the frame that it held. After a record that ends the conversion nothing more is
// read.
constexpr int kMaxReaders = 8;
constexpr int kMaxSlots = 2 * kMaxReaders;
constexpr int kMostReadersHelped = 2;  // the caller's thread reads too with at most this many
static_assert(kAviMaxReadAheadBuffers == 2 * (kMaxSlots - 1), "two buffers for every slot but the first");
std::atomic<int> reader_choice{-1};  // AviExportReaders: -1 by the processors
std::atomic<int> caller_choice{-1};  // AviExportCallerReads: -1 when the readers fall behind

struct ReadAhead;

using Clock = std::chrono::steady_clock;

// Time spent on some step, and how many times it was taken.
struct Timing {
  int64_t ns = 0;
  uint32_t count = 0;
  static int64_t since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }
  void add(Clock::time_point start) {
    ns += since(start);
    ++count;
  }
};

struct ReaderThread {
  ReadAhead *ahead = nullptr;
  HDRAWDIB context = nullptr;  // this reader's own: a context serves one thread at a time
  HANDLE handle = nullptr;
};

struct ReadAhead {
  RecordReader *reader = nullptr;
  int slot_count = 0;
  RecordSlot slots[kMaxSlots];
  HANDLE filled[kMaxSlots] = {};
  HANDLE emptied[kMaxSlots] = {};
  ReaderThread readers[kMaxReaders];
  int reader_count = 0;
  HDRAWDIB caller_context = nullptr;  // for the records the caller's thread decodes; none: it does not
  std::atomic<int64_t> decode_ns{0};   // time spent decoding records, and how many
  std::atomic<uint32_t> decoded{0};
  CRITICAL_SECTION read_lock;
  uint32_t next = 0;   // the record the next reader takes (under read_lock)
  bool ended = false;  // a record ended the conversion (under read_lock)
  std::atomic<bool> stop{false};
};

// Takes the next record in file order into its slot, reads it and decodes it. A reader waits
// for the slot to be emptied; the caller's thread, which is the one that empties slots, takes a
// record only when the lock and the slot are both free at once (a reader may hold the lock while
// it waits for the caller). Done: nothing is left to take.
enum class Take { Took, Busy, Done };

Take TakeRecord(ReadAhead &a, HDRAWDIB context, bool by_caller) {
  if (!by_caller) {
    EnterCriticalSection(&a.read_lock);
  } else if (!TryEnterCriticalSection(&a.read_lock)) {
    return Take::Busy;
  }
  const uint32_t d = a.next;
  if (a.ended || d >= a.reader->count || a.stop.load()) {
    LeaveCriticalSection(&a.read_lock);
    return Take::Done;
  }
  const int k = static_cast<int>(d % static_cast<uint32_t>(a.slot_count));
  // The slot's earlier record must be written first. A reader keeps the lock meanwhile: the
  // records after this one can only be read after it.
  if (WaitForSingleObject(a.emptied[k], by_caller ? 0 : INFINITE) != WAIT_OBJECT_0) {
    LeaveCriticalSection(&a.read_lock);
    return Take::Busy;
  }
  if (a.stop.load()) {
    LeaveCriticalSection(&a.read_lock);
    return Take::Done;
  }
  RecordSlot &slot = a.slots[k];
  ReadRecord(*a.reader, slot);
  a.next = d + 1;
  a.ended = slot.outcome == Outcome::HeaderShort || slot.outcome == Outcome::DataShort;
  LeaveCriticalSection(&a.read_lock);
  if (slot.outcome == Outcome::Read) {
    const Clock::time_point start = Clock::now();
    DecodeRecord(*a.reader, context, slot);
    a.decode_ns.fetch_add(Timing::since(start), std::memory_order_relaxed);
    a.decoded.fetch_add(1, std::memory_order_relaxed);
  }
  SetEvent(a.filled[k]);
  return Take::Took;
}

DWORD WINAPI ReaderMain(LPVOID parameter) {
  ReaderThread &me = *static_cast<ReaderThread *>(parameter);
  while (TakeRecord(*me.ahead, me.context, false) == Take::Took) {
  }
  return 0;
}

// Waits until record d is in its slot. Meanwhile the caller's thread decodes the next records
// itself while decoding is the slower side (a still camera on few processors): a reader's time
// per record, shared among the readers, above the caller's time per frame written. Its processor
// would otherwise stand idle while the readers catch up; where they keep ahead, a record the
// caller took would only hold up the frames, which it alone writes.
void AwaitRecord(ReadAhead &a, uint32_t d, const Timing &writing) {
  const int k = static_cast<int>(d % static_cast<uint32_t>(a.slot_count));
  while (WaitForSingleObject(a.filled[k], 0) != WAIT_OBJECT_0) {
    const double decoding = static_cast<double>(a.decode_ns.load(std::memory_order_relaxed));
    const double records = static_cast<double>(a.decoded.load(std::memory_order_relaxed));
    const bool behind = caller_choice.load() == 1 ||
                        (writing.count > 0 && records > 0 &&
                         decoding * writing.count > static_cast<double>(writing.ns) * records * a.reader_count);
    if (!behind || a.caller_context == nullptr || TakeRecord(a, a.caller_context, true) != Take::Took) {
      WaitForSingleObject(a.filled[k], INFINITE);
      return;
    }
  }
}

void EndReadAhead(ReadAhead &a) {
  a.stop.store(true);
  for (int k = 0; k < a.slot_count; ++k)
    if (a.emptied[k] != nullptr) SetEvent(a.emptied[k]);
  for (ReaderThread &t : a.readers) {
    if (t.handle != nullptr) {
      WaitForSingleObject(t.handle, INFINITE);
      CloseHandle(t.handle);
    }
    if (t.context != nullptr) DrawDibClose(t.context);
    t.handle = nullptr;
    t.context = nullptr;
  }
  a.reader_count = 0;
  if (a.caller_context != nullptr) DrawDibClose(a.caller_context);
  a.caller_context = nullptr;
  DeleteCriticalSection(&a.read_lock);
  for (int k = 0; k < a.slot_count; ++k) {
    if (a.filled[k] != nullptr) CloseHandle(a.filled[k]);
    if (a.emptied[k] != nullptr) CloseHandle(a.emptied[k]);
    a.filled[k] = a.emptied[k] = nullptr;
  }
}

// The readers to start: as chosen by AviExportReaders, else one for each processor this
// process may run on but one (at least one, at most kMaxReaders). The processor left over is the
// compressor's: the caller's thread codes every frame in turn, and when it shared a processor
// with a reader as well, each frame waited for its share (with a reader for every processor the
// export took 10 to 30 % longer on three and four processors, on every kind of content).
int ReadersWanted() {
  const int choice = reader_choice.load();
  if (choice >= 0) return choice > kMaxReaders ? kMaxReaders : choice;
  DWORD_PTR mine = 0, all = 0;
  int processors = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all))
    for (; mine != 0; mine &= mine - 1) ++processors;
  const int readers = processors - 1;
  return readers < 1 ? 1 : readers > kMaxReaders ? kMaxReaders : readers;
}

// Starts the readers with four slots each, at most kMaxSlots in all (with two each, a reader that
// was done soon waited for the slot of the record the caller was waiting for, and the export ran
// about 5 % slower on three processors); false (nothing left running) when no reader, or no
// second slot, event, DrawDib context or thread can be had, and the caller's thread then reads
// every record itself. Fewer readers start when not all can be had.
bool BeginReadAhead(ReadAhead &a, AviExportState &s, RecordReader &reader, int wanted) {
  a.reader = &reader;
  InitializeCriticalSection(&a.read_lock);
  a.slots[0].jpeg = s.jpeg_in;
  a.slots[0].image = s.frame_image;
  a.slot_count = 1;
  const int slots_wanted = 4 * wanted < kMaxSlots ? 4 * wanted : kMaxSlots;
  for (int k = 1; k < slots_wanted; ++k) {
    uint8_t *&jpeg = s.read_ahead[2 * (k - 1)];
    uint8_t *&image = s.read_ahead[2 * (k - 1) + 1];
    if (jpeg == nullptr) jpeg = PageAlloc(kAviFrameBufferSize);
    if (image == nullptr) image = PageAlloc(kAviFrameBufferSize);
    if (jpeg == nullptr || image == nullptr) break;
    a.slots[k].jpeg = jpeg;
    a.slots[k].image = image;
    a.slot_count = k + 1;
  }
  bool ok = wanted > 0 && a.slot_count >= 2;
  for (int k = 0; k < a.slot_count && ok; ++k) {
    a.filled[k] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    a.emptied[k] = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ok = a.filled[k] != nullptr && a.emptied[k] != nullptr;
  }
  const int readers = a.slot_count / 2 < wanted ? a.slot_count / 2 : wanted;
  for (int t = 0; t < readers && ok; ++t) {
    ReaderThread &r = a.readers[t];
    r.ahead = &a;
    r.context = DrawDibOpen();
    if (r.context != nullptr) r.handle = CreateThread(nullptr, 0, ReaderMain, &r, 0, nullptr);
    if (r.handle == nullptr) break;
    a.reader_count = t + 1;
  }
  if (a.reader_count == 0) {
    EndReadAhead(a);
    return false;
  }
  // With more readers the caller's records gained little (four processors) or cost time (six
  // and more): its detours held up the frames more than they sped up the reading.
  const int caller_reads = caller_choice.load();
  if (caller_reads == 1 || (caller_reads == -1 && a.reader_count <= kMostReadersHelped))
    a.caller_context = DrawDibOpen();
  return true;
}

// Steps 7 to 9: the library's records, one frame each. Returns the conversion's result;
// *positions is the position after the last frame written (0 when none was).
int32_t ConvertRecords(AviExportState &s, HANDLE library, HWND render_window, HWND progress_window,
                       const FrameSize &size, int32_t position, uint32_t *positions) {
  uint8_t raw_header[kCapHeaderSize];
  CapLibHeader h;
  if (!ReadExactly(library, raw_header, kCapHeaderSize)) return 1;
  CapHeaderParse(raw_header, kCapHeaderSize, &h);
  RecordReader reader{library, h.record_count, 0, 0, render_window, size, position};
  reader.file_size = GetFileSize(library, &reader.size_high);
  ReadAhead ahead;
  const bool threaded = h.record_count > 1 && BeginReadAhead(ahead, s, reader, ReadersWanted());
  if (!threaded) {
    ahead.slots[0].jpeg = s.jpeg_in;
    ahead.slots[0].image = s.frame_image;
  }
  int32_t result = 0;
  Timing writing;
  for (uint32_t d = 0; d < h.record_count; ++d) {
    const int k = threaded ? static_cast<int>(d % static_cast<uint32_t>(ahead.slot_count)) : 0;
    RecordSlot &slot = ahead.slots[k];
    if (threaded) {
      AwaitRecord(ahead, d, writing);
    } else {
      ReadRecord(reader, slot);
      if (slot.outcome == Outcome::Read) DecodeRecord(reader, lib_state.DrawDibHandle, slot);
    }
    if (slot.outcome == Outcome::HeaderShort) {
      result = 1;
      break;
    }
    AviProgressDraw(progress_window, d + 1, h.record_count);
    if (slot.outcome == Outcome::DataShort) {
      result = 1;
      break;
    }
    if (slot.outcome == Outcome::Decoded) {
      uint8_t *bits = slot.image + kImageAt + kBmpFileHeaderSize + kDibHeaderSize;
      // The compressor decides which frames are key frames. A platform whose compressed stream
      // adds the caller's flags to the compressor's (Wine's) would otherwise index every frame
      // as a key frame, delta frames included, and a player seeking to one would show garbage.
      const Clock::time_point start = Clock::now();
      if (AVIStreamWrite(s.compressed, static_cast<LONG>(d), 1, bits, static_cast<LONG>(slot.pixels), 0, nullptr,
                         nullptr) != AVIERR_OK) {
        result = 1;
        break;
      }
      writing.add(start);
      *positions = d + 1;
    }
    if (threaded) SetEvent(ahead.emptied[k]);
  }
  if (threaded) EndReadAhead(ahead);
  return result;
}

}  // namespace

int AviExportReaders(int readers) { return reader_choice.exchange(readers < 0 ? -1 : readers); }

int AviExportCallerReads(int choice) { return caller_choice.exchange(choice < 0 ? -1 : choice > 0 ? 1 : 0); }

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
  for (uint8_t *&pages : s.read_ahead) PageFree(pages);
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
  uint32_t positions = 0;
  int32_t result = ConvertRecords(s, library, render_window, progress_window, size, position, &positions);
  CloseHandle(library);
  // The last writes (the end of the frames, the index, the header with the counts) are made when
  // the file is released, which reports nothing: a video they did not all reach, on a disk that
  // filled then, is found by reading back its structure.
  ReleaseAvi(s);
  if (result == 0 && !capavi::VideoIsWhole(avi_path, positions)) result = 1;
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
