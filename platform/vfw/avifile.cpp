// AVIFile for writing: an AVI file object, its one video stream, and a compressed stream that
// runs our Microsoft Video 1 compressor in front of it.
//
// Objects are counted references as in the platform: a stream holds its file, a compressed
// stream holds its source stream. When the last reference to the file goes, the file is
// finished: the last movi list and its index are written and every count and size in the
// headers is rewritten. Positions are written in increasing order; positions skipped over get
// empty chunks so that later frames keep their times.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "capwin/avifile.h"
#include "capwin/kernel.h"
#include "kernel/files.h"
#include "vfw/avi_layout.h"
#include "vfw/msvideo1_encoder.h"
#include "vfw/riff_writer.h"

namespace {

using capwin::AviHeaderFields;
using capwin::AviIndexEntry;
using capwin::AviRiffPart;
using capwin::RiffWriter;

constexpr uint32_t kFileMagic = 0x46495641u;    // "AVIF"
constexpr uint32_t kStreamMagic = 0x53495641u;  // "AVIS"
constexpr DWORD kDefaultQuality = 7500;
// A write may jump ahead; each skipped position costs an empty chunk and an index entry, so an
// absurd jump (a corrupt position) is refused instead of filling the disk.
constexpr int64_t kMaxGap = int64_t{1} << 22;
constexpr uint32_t kMaxChunk = 0x7FFFFFF0u;

struct AviFile {
  uint32_t magic = kFileMagic;
  ULONG refs = 1;
  std::mutex lock;  // orders writes; taken after the registry lock is released
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::shared_ptr<capwin::FileObject> file;
  RiffWriter w;
  bool has_stream = false;
  bool format_set = false;
  bool header_written = false;
  AviHeaderFields h;
  std::vector<AviIndexEntry> index;
  std::vector<AviRiffPart> parts;  // the RIFFs begun so far
  int64_t next_position = 0;       // the position after the last chunk
};

enum class StreamKind { Raw, Compressed, PassThrough };

struct AviStream {
  uint32_t magic = kStreamMagic;
  ULONG refs = 1;
  StreamKind kind = StreamKind::Raw;
  AviFile *file = nullptr;      // holds a reference
  AviStream *source = nullptr;  // compressed and pass-through streams: holds a reference
  // Compressed streams only.
  DWORD quality = kDefaultQuality;
  DWORD key_every = 1;  // 0: only the first frame is key
  bool input_set = false;
  BITMAPINFOHEADER input{};
  std::size_t input_bytes = 0;  // pixel bytes one picture needs
  std::ptrdiff_t stride = 0;
  capwin::Msv1Encoder encoder;
  std::vector<uint8_t> coded;
  bool wrote = false;
  int64_t last_key = 0;
};

std::mutex registry_lock;
std::set<const void *> &live_objects() {
  static std::set<const void *> live;
  return live;
}
std::atomic<int> init_count{0};

AviFile *file_of(PAVIFILE p) {
  auto *f = reinterpret_cast<AviFile *>(p);
  if (f == nullptr || live_objects().count(f) == 0 || f->magic != kFileMagic) return nullptr;
  return f;
}

AviStream *stream_of(PAVISTREAM p) {
  auto *s = reinterpret_cast<AviStream *>(p);
  if (s == nullptr || live_objects().count(s) == 0 || s->magic != kStreamMagic) return nullptr;
  return s;
}

HRESULT write_error(const AviFile &f) { return f.w.failed() ? AVIERR_FILEWRITE : AVIERR_OK; }

void begin_movi(AviFile &f, const char *riff_type) {
  AviRiffPart part;
  if (riff_type == nullptr) {  // the first RIFF: its header area is already written
    part.riff_data = 8;
  } else {
    part.riff_data = f.w.begin_chunk("RIFF");
    f.w.put_fourcc(riff_type);
  }
  part.movi_data = f.w.begin_chunk("LIST");
  f.w.put_fourcc("movi");
  part.first = f.index.size();
  f.parts.push_back(part);
}

void write_first_header(AviFile &f) {
  capwin::avi_write_header(f.w, f.h, f.parts);
  f.header_written = true;
  begin_movi(f, nullptr);
}

// Ends the current RIFF: its standard index when the file is OpenDML, the movi list, idx1 in
// the first RIFF, and the RIFF itself.
void close_riff(AviFile &f, bool opendml) {
  AviRiffPart &part = f.parts.back();
  if (opendml) capwin::avi_write_standard_index(f.w, part, f.index, f.index.size());
  f.w.end_chunk(part.movi_data);
  if (f.parts.size() == 1) {
    capwin::avi_write_idx1(f.w, part, f.index, f.index.size());
    f.h.first_riff_frames = static_cast<uint32_t>(f.index.size());
  }
  if (f.parts.size() == 1) {
    // The first RIFF's size stays 0 on the file until the header is rewritten, last of all: a
    // file whose last writes did not all land does not claim to be whole.
    f.w.pad_chunk(part.riff_data);
    f.h.first_riff_bytes = static_cast<uint32_t>(f.w.tell() - part.riff_data);
  } else {
    f.w.end_chunk(part.riff_data);
  }
}

HRESULT put_chunk(AviFile &f, const void *data, uint32_t size, bool key) {
  if (f.w.tell() - f.parts.back().riff_data > capwin::kAviRiffLimit) {
    if (f.parts.size() >= static_cast<std::size_t>(capwin::kAviSuperIndexEntries)) return AVIERR_FILEWRITE;
    close_riff(f, true);
    begin_movi(f, "AVIX");
  }
  f.index.push_back({f.w.tell(), size, key});
  f.w.put_fourcc("00dc");
  f.w.put_le32(size);
  f.w.put_bytes(data, size);
  if (size & 1) f.w.put_u8(0);
  f.h.length++;
  f.next_position++;
  f.h.largest_chunk = std::max(f.h.largest_chunk, size);
  return write_error(f);
}

// Writes the chunk of one position, after empty chunks for any positions skipped since the
// last one. Called with f.lock held.
HRESULT write_position(AviFile &f, int64_t position, const void *data, uint32_t size, bool key) {
  if (!f.format_set) return AVIERR_BADFORMAT;
  if (f.w.failed()) return AVIERR_FILEWRITE;
  if (position < 0 || size > kMaxChunk) return AVIERR_BADPARAM;
  if (!f.header_written) {
    if (position > 0xFFFFFFFFll) return AVIERR_BADPARAM;
    f.h.start = static_cast<uint32_t>(position);
    f.next_position = position;
    write_first_header(f);
  }
  if (position < f.next_position) return AVIERR_UNSUPPORTED;  // no rewriting of earlier positions
  if (position - f.next_position > kMaxGap) return AVIERR_BADPARAM;
  try {
    // Room for this position and the empty ones before it, asked for in doublings: a reserve of
    // exactly one more entry per frame would copy the whole index at every frame.
    const std::size_t needed = f.index.size() + static_cast<std::size_t>(position - f.next_position) + 1;
    if (needed > f.index.capacity()) f.index.reserve(std::max(needed, 2 * f.index.capacity()));
  } catch (const std::bad_alloc &) {
    return AVIERR_MEMORY;
  }
  while (f.next_position < position) {
    HRESULT hr = put_chunk(f, nullptr, 0, false);
    if (hr != AVIERR_OK) return hr;
  }
  return put_chunk(f, data, size, key);
}

void finish_file(AviFile &f) {
  if (f.has_stream && f.format_set && !f.w.failed()) {
    if (!f.header_written) write_first_header(f);
    const bool opendml = f.parts.size() > 1;
    close_riff(f, opendml);
    if (f.w.flush()) {
      // The header area again, now with the counts, sizes and (for OpenDML) the super index.
      // Its first 8 bytes, the tag and the first RIFF's size, go last.
      RiffWriter header;
      if (header.open(f.file->fd, capwin::avi_header_bytes(f.h))) {
        capwin::avi_write_header(header, f.h, f.parts);
        header.flush_head_last(8);
      }
    }
  } else if (f.header_written && !f.w.failed()) {
    f.w.flush();
  }
  CloseHandle(f.handle);
  f.file.reset();
}

ULONG release_file(AviFile *f) {
  // Called with registry_lock held.
  ULONG refs = --f->refs;
  if (refs == 0) {
    live_objects().erase(f);
    f->magic = 0;
    {
      std::lock_guard<std::mutex> guard(f->lock);
      finish_file(*f);
    }
    delete f;
  }
  return refs;
}

ULONG release_stream(AviStream *s) {
  // Called with registry_lock held.
  ULONG refs = --s->refs;
  if (refs == 0) {
    live_objects().erase(s);
    s->magic = 0;
    if (s->source != nullptr) release_stream(s->source);
    release_file(s->file);
    delete s;
  }
  return refs;
}

bool is_msvc(DWORD fcc) {
  return fcc == mmioFOURCC('M', 'S', 'V', 'C') || fcc == mmioFOURCC('m', 's', 'v', 'c') ||
         fcc == mmioFOURCC('C', 'R', 'A', 'M') || fcc == mmioFOURCC('c', 'r', 'a', 'm');
}

HRESULT set_raw_format(AviFile &f, const void *format, LONG bytes) {
  std::lock_guard<std::mutex> guard(f.lock);
  const auto *p = static_cast<const uint8_t *>(format);
  if (f.format_set) {
    // The header area's size is fixed by the format: only the same format again is accepted.
    if (f.h.format.size() == static_cast<std::size_t>(bytes) && std::memcmp(f.h.format.data(), p, bytes) == 0)
      return AVIERR_OK;
    return AVIERR_UNSUPPORTED;
  }
  if (bytes >= static_cast<LONG>(sizeof(BITMAPINFOHEADER))) {
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, p, sizeof bi);
    f.h.width = bi.biWidth;
    f.h.height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
  }
  try {
    f.h.format.assign(p, p + bytes);
  } catch (const std::bad_alloc &) {
    return AVIERR_MEMORY;
  }
  f.format_set = true;
  return AVIERR_OK;
}

HRESULT set_compressed_format(AviStream &s, LONG position, const void *format, LONG bytes) {
  if (bytes < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) return AVIERR_BADSIZE;
  BITMAPINFOHEADER bi;
  std::memcpy(&bi, format, sizeof bi);
  if (s.input_set) {
    return std::memcmp(&bi, &s.input, sizeof bi) == 0 ? AVIERR_OK : AVIERR_UNSUPPORTED;
  }
  if (bi.biSize < sizeof(BITMAPINFOHEADER) || bi.biPlanes != 1 || bi.biCompression != BI_RGB) return AVIERR_BADFORMAT;
  if (bi.biBitCount != 24) return AVIERR_BADFORMAT;
  const LONG width = bi.biWidth;
  const LONG height = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
  if (!capwin::msv1_encoder_init(s.encoder, width, height, s.quality)) return AVIERR_BADFORMAT;
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  try {
    s.coded.resize(capwin::msv1_max_frame_bytes(width, height));
  } catch (const std::bad_alloc &) {
    return AVIERR_MEMORY;
  }

  // What the file stores: a 16-bit Microsoft Video 1 picture of the same size.
  BITMAPINFOHEADER out{};
  out.biSize = sizeof(BITMAPINFOHEADER);
  out.biWidth = width;
  out.biHeight = height;
  out.biPlanes = 1;
  out.biBitCount = 16;
  out.biCompression = mmioFOURCC('C', 'R', 'A', 'M');
  out.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 2;
  HRESULT hr = set_raw_format(*s.source->file, &out, sizeof out);
  if (hr != AVIERR_OK) return hr;

  s.input = bi;
  s.input_set = true;
  s.input_bytes = row * static_cast<std::size_t>(height);
  s.stride = bi.biHeight < 0 ? -static_cast<std::ptrdiff_t>(row) : static_cast<std::ptrdiff_t>(row);
  (void)position;
  return AVIERR_OK;
}

HRESULT write_compressed(AviStream &s, LONG start, const void *buffer, LONG bytes, LONG *written) {
  if (!s.input_set) return AVIERR_BADFORMAT;
  if (bytes < 0 || static_cast<std::size_t>(bytes) < s.input_bytes) return AVIERR_BADSIZE;
  AviFile &f = *s.file;
  std::lock_guard<std::mutex> guard(f.lock);
  if (start < 0) return AVIERR_BADPARAM;
  if (f.header_written && start < f.next_position) return AVIERR_UNSUPPORTED;

  // The first frame is key; after it, a frame is key once its position is key_every or more
  // past the last key frame's (positions, so skipped ones count).
  const bool key = !s.wrote || (s.key_every != 0 && int64_t{start} - s.last_key >= s.key_every);
  const auto *pixels = static_cast<const uint8_t *>(buffer);
  const uint8_t *bottom = s.stride < 0 ? pixels + (s.input_bytes + s.stride) : pixels;
  std::size_t size = capwin::msv1_encode_frame(s.encoder, bottom, s.stride, key, s.coded.data());
  HRESULT hr = write_position(f, start, s.coded.data(), static_cast<uint32_t>(size), key);
  if (hr != AVIERR_OK) {
    // The frame did not reach the file, so the next one must not build on it.
    s.encoder.has_reference = false;
    s.wrote = false;
    return hr;
  }
  s.wrote = true;
  if (key) s.last_key = start;
  if (written) *written = static_cast<LONG>(size);
  return AVIERR_OK;
}

}  // namespace

void WINAPI AVIFileInit(void) { init_count.fetch_add(1); }

void WINAPI AVIFileExit(void) {
  int n = init_count.load();
  while (n > 0 && !init_count.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT WINAPI AVIFileOpenA(PAVIFILE *ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler) {
  (void)lpHandler;  // one handler: AVI
  if (ppfile == nullptr) return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (szFile == nullptr) return AVIERR_BADPARAM;
  // Only creating is supported: capwin writes AVI files, it does not read or edit them.
  if ((uMode & OF_CREATE) == 0 || (uMode & (OF_WRITE | OF_READWRITE)) == 0) return AVIERR_UNSUPPORTED;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  switch (uMode & 0x70) {
    case OF_SHARE_EXCLUSIVE: share = 0; break;
    case OF_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case OF_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    default: break;
  }
  std::unique_ptr<AviFile> f(new (std::nothrow) AviFile);
  if (!f) return AVIERR_MEMORY;
  f->handle = CreateFileA(szFile, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f->handle == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
  f->file = capwin::file_from_handle(f->handle);
  if (!f->file || !f->w.open(f->file->fd)) {
    CloseHandle(f->handle);
    return f->file ? AVIERR_MEMORY : AVIERR_FILEOPEN;
  }
  std::lock_guard<std::mutex> guard(registry_lock);
  live_objects().insert(f.get());
  *ppfile = reinterpret_cast<PAVIFILE>(f.release());
  return AVIERR_OK;
}

HRESULT WINAPI AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM *ppavi, AVISTREAMINFOA *psi) {
  if (ppavi == nullptr) return AVIERR_BADPARAM;
  *ppavi = nullptr;
  std::lock_guard<std::mutex> guard(registry_lock);
  AviFile *f = file_of(pfile);
  if (f == nullptr) return AVIERR_BADHANDLE;
  if (psi == nullptr) return AVIERR_BADPARAM;
  if (psi->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  if (f->has_stream) return AVIERR_UNSUPPORTED;  // one stream per file
  auto *s = new (std::nothrow) AviStream;
  if (s == nullptr) return AVIERR_MEMORY;
  {
    std::lock_guard<std::mutex> file_guard(f->lock);
    AviHeaderFields &h = f->h;
    h.handler = psi->fccHandler;
    h.flags = psi->dwFlags;
    h.priority = psi->wPriority;
    h.language = psi->wLanguage;
    h.scale = psi->dwScale;
    h.rate = psi->dwRate;
    h.quality = psi->dwQuality;
    h.name.assign(psi->szName, strnlen(psi->szName, sizeof psi->szName));
    f->has_stream = true;
  }
  s->file = f;
  f->refs++;
  live_objects().insert(s);
  *ppavi = reinterpret_cast<PAVISTREAM>(s);
  return AVIERR_OK;
}

HRESULT WINAPI AVIMakeCompressedStream(PAVISTREAM *ppsCompressed, PAVISTREAM ppsSource, AVICOMPRESSOPTIONS *lpOptions,
                                       LPCLSID pclsidHandler) {
  (void)pclsidHandler;
  if (ppsCompressed == nullptr) return AVIERR_BADPARAM;
  *ppsCompressed = nullptr;
  std::lock_guard<std::mutex> guard(registry_lock);
  AviStream *source = stream_of(ppsSource);
  if (source == nullptr) return AVIERR_BADHANDLE;
  if (source->kind != StreamKind::Raw) return AVIERR_UNSUPPORTED;
  StreamKind kind = StreamKind::PassThrough;
  if (lpOptions != nullptr && lpOptions->fccHandler != comptypeDIB) {
    if (!is_msvc(lpOptions->fccHandler)) return AVIERR_NOCOMPRESSOR;
    kind = StreamKind::Compressed;
  }
  auto *s = new (std::nothrow) AviStream;
  if (s == nullptr) return AVIERR_MEMORY;
  s->kind = kind;
  if (kind == StreamKind::Compressed) {
    s->quality = lpOptions->dwQuality == static_cast<DWORD>(-1) ? kDefaultQuality
                                                                : std::min<DWORD>(lpOptions->dwQuality, 10000);
    // Without AVICOMPRESSF_KEYFRAMES every frame is a key frame, as the platform documents.
    s->key_every = (lpOptions->dwFlags & AVICOMPRESSF_KEYFRAMES) ? lpOptions->dwKeyFrameEvery : 1;
    std::lock_guard<std::mutex> file_guard(source->file->lock);
    source->file->h.handler = mmioFOURCC('M', 'S', 'V', 'C');
    source->file->h.quality = s->quality;
  }
  s->source = source;
  s->file = source->file;
  source->refs++;
  s->file->refs++;
  live_objects().insert(s);
  *ppsCompressed = reinterpret_cast<PAVISTREAM>(s);
  return AVIERR_OK;
}

HRESULT WINAPI AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat) {
  AviStream *s;
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    s = stream_of(pavi);
    if (s == nullptr) return AVIERR_BADHANDLE;
  }
  if (lpFormat == nullptr || cbFormat <= 0) return AVIERR_BADPARAM;
  if (s->kind == StreamKind::Compressed) return set_compressed_format(*s, lPos, lpFormat, cbFormat);
  return set_raw_format(*s->file, lpFormat, cbFormat);
}

HRESULT WINAPI AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                              DWORD dwFlags, LONG *plSampWritten, LONG *plBytesWritten) {
  if (plSampWritten) *plSampWritten = 0;
  if (plBytesWritten) *plBytesWritten = 0;
  AviStream *s;
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    s = stream_of(pavi);
    if (s == nullptr) return AVIERR_BADHANDLE;
  }
  if (lSamples != 1) return AVIERR_UNSUPPORTED;  // a video sample is one picture
  if (lpBuffer == nullptr && cbBuffer > 0) return AVIERR_BADPARAM;
  if (cbBuffer < 0) return AVIERR_BADSIZE;
  LONG bytes = 0;
  HRESULT hr;
  if (s->kind == StreamKind::Compressed) {
    if (lpBuffer == nullptr) return AVIERR_BADPARAM;
    hr = write_compressed(*s, lStart, lpBuffer, cbBuffer, &bytes);
  } else {
    // Uncompressed data is stored as given; through a pass-through stream every frame is key.
    bool key = s->kind == StreamKind::PassThrough || (dwFlags & AVIIF_KEYFRAME) != 0;
    std::lock_guard<std::mutex> guard(s->file->lock);
    hr = write_position(*s->file, lStart, lpBuffer, static_cast<uint32_t>(cbBuffer), key);
    bytes = cbBuffer;
  }
  if (hr != AVIERR_OK) return hr;
  if (plSampWritten) *plSampWritten = 1;
  if (plBytesWritten) *plBytesWritten = bytes;
  return AVIERR_OK;
}

ULONG WINAPI AVIStreamRelease(PAVISTREAM pavi) {
  std::lock_guard<std::mutex> guard(registry_lock);
  AviStream *s = stream_of(pavi);
  return s == nullptr ? 0 : release_stream(s);
}

ULONG WINAPI AVIFileRelease(PAVIFILE pfile) {
  std::lock_guard<std::mutex> guard(registry_lock);
  AviFile *f = file_of(pfile);
  return f == nullptr ? 0 : release_file(f);
}
