#include "vfw/avi_layout.h"

namespace capwin {
namespace {

constexpr uint32_t kAvihBytes = 56;
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kSuperIndexBytes = 24 + 16 * kAviSuperIndexEntries;
constexpr uint32_t kDmlhBytes = 248;
constexpr uint32_t kAvifHasIndex = 0x00000010;
constexpr uint32_t kAvifTrustCkType = 0x00000800;
constexpr uint32_t kIndexOfIndexes = 0x00;
constexpr uint32_t kIndexOfChunks = 0x01;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kNotKeyframe = 0x80000000u;  // ix00 size bit for delta frames

inline uint32_t even(uint32_t n) { return (n + 1) & ~1u; }

uint32_t strn_bytes(const AviHeaderFields &h) {
  return h.name.empty() ? 0 : 8 + even(static_cast<uint32_t>(h.name.size()) + 1);
}

// strn holds the name with its NUL, padded with a second NUL to an even size (the padding is
// counted in the chunk size, as AVIFile writes it).
void put_strn(RiffWriter &w, const std::string &name) {
  const uint32_t size = even(static_cast<uint32_t>(name.size()) + 1);
  w.put_fourcc("strn");
  w.put_le32(size);
  w.put_bytes(name.c_str(), name.size());
  w.put_zeros(size - name.size());
}

// Bytes from the start of the file to the end of the odml list (or its JUNK stand-in).
uint32_t core_bytes(const AviHeaderFields &h) {
  return 12                                                       // RIFF 'AVI '
         + 12                                                     // LIST 'hdrl'
         + 8 + kAvihBytes                                         // avih
         + 12                                                     // LIST 'strl'
         + 8 + kStrhBytes                                         // strh
         + 8 + even(static_cast<uint32_t>(h.format.size()))       // strf
         + strn_bytes(h)                                          // strn
         + 8 + kSuperIndexBytes                                   // indx or JUNK
         + 8 + 4 + 8 + kDmlhBytes;                                // LIST 'odml' dmlh, or JUNK
}

}  // namespace

uint32_t avi_header_bytes(const AviHeaderFields &h) {
  // A JUNK chunk (at least its 8-byte header) pads so that after the 12 bytes of LIST 'movi' the
  // first chunk lands on the boundary.
  uint32_t needed = core_bytes(h) + 8 + 12;
  uint32_t movi_first_chunk = (needed + kAviHeaderAlign - 1) / kAviHeaderAlign * kAviHeaderAlign;
  return movi_first_chunk - 12;
}

void avi_write_header(RiffWriter &w, const AviHeaderFields &h, const std::vector<AviRiffPart> &parts) {
  const bool odml = parts.size() > 1;
  const uint32_t header_bytes = avi_header_bytes(h);
  const uint32_t total_frames = odml ? h.first_riff_frames : h.length;
  const uint64_t us_per_frame = h.rate ? uint64_t{h.scale} * 1000000u / h.rate : 0;
  uint64_t bytes_per_sec = h.scale ? uint64_t{h.largest_chunk} * h.rate / h.scale : 0;
  if (bytes_per_sec > 0xFFFFFFFFu) bytes_per_sec = 0xFFFFFFFFu;

  w.put_fourcc("RIFF");
  w.put_le32(h.first_riff_bytes);                     // RIFF size (0 until the RIFF is closed)
  w.put_fourcc("AVI ");
  const uint64_t hdrl = w.begin_chunk("LIST");
  w.put_fourcc("hdrl");

  w.put_fourcc("avih");
  w.put_le32(kAvihBytes);
  w.put_le32(static_cast<uint32_t>(us_per_frame));    // dwMicroSecPerFrame
  w.put_le32(static_cast<uint32_t>(bytes_per_sec));   // dwMaxBytesPerSec
  w.put_le32(0);                                      // dwPaddingGranularity
  w.put_le32(kAvifHasIndex | kAvifTrustCkType);       // dwFlags
  w.put_le32(total_frames);                           // dwTotalFrames
  w.put_le32(0);                                      // dwInitialFrames
  w.put_le32(1);                                      // dwStreams
  w.put_le32(h.largest_chunk);                        // dwSuggestedBufferSize
  w.put_le32(static_cast<uint32_t>(h.width));         // dwWidth
  w.put_le32(static_cast<uint32_t>(h.height));        // dwHeight
  w.put_zeros(16);                                    // dwReserved[4]

  const uint64_t strl = w.begin_chunk("LIST");
  w.put_fourcc("strl");

  w.put_fourcc("strh");
  w.put_le32(kStrhBytes);
  w.put_fourcc("vids");                               // fccType
  w.put_le32(h.handler);                              // fccHandler
  w.put_le32(h.flags);                                // dwFlags
  w.put_le16(h.priority);                             // wPriority
  w.put_le16(h.language);                             // wLanguage
  w.put_le32(0);                                      // dwInitialFrames
  w.put_le32(h.scale);                                // dwScale
  w.put_le32(h.rate);                                 // dwRate
  w.put_le32(h.start);                                // dwStart
  w.put_le32(h.length);                               // dwLength
  w.put_le32(h.largest_chunk);                        // dwSuggestedBufferSize
  w.put_le32(h.quality);                              // dwQuality
  w.put_le32(0);                                      // dwSampleSize
  w.put_le16(0);                                      // rcFrame.left
  w.put_le16(0);                                      // rcFrame.top
  w.put_le16(static_cast<uint16_t>(h.width));         // rcFrame.right
  w.put_le16(static_cast<uint16_t>(h.height));        // rcFrame.bottom

  const uint64_t strf = w.begin_chunk("strf");
  w.put_bytes(h.format.data(), h.format.size());
  w.end_chunk(strf);

  if (!h.name.empty()) put_strn(w, h.name);

  // The super index: JUNK until the file needs a second RIFF.
  w.put_fourcc(odml ? "indx" : "JUNK");
  w.put_le32(kSuperIndexBytes);
  w.put_le16(4);                                      // wLongsPerEntry
  w.put_u8(0);                                        // bIndexSubType
  w.put_u8(kIndexOfIndexes);                          // bIndexType
  w.put_le32(odml ? static_cast<uint32_t>(parts.size()) : 0);  // nEntriesInUse
  w.put_fourcc("00dc");                               // dwChunkId
  w.put_zeros(12);                                    // dwReserved[3]
  for (int i = 0; i < kAviSuperIndexEntries; ++i) {
    if (odml && i < static_cast<int>(parts.size())) {
      const AviRiffPart &p = parts[i];
      w.put_le64(p.ix_chunk);                         // qwOffset
      w.put_le32(p.ix_bytes);                         // dwSize
      w.put_le32(p.ix_entries);                       // dwDuration: positions it covers
    } else {
      w.put_zeros(16);
    }
  }
  w.end_chunk(strl);

  // The OpenDML extended header: JUNK of the same size until the file needs a second RIFF.
  w.put_fourcc(odml ? "LIST" : "JUNK");
  w.put_le32(4 + 8 + kDmlhBytes);
  w.put_fourcc("odml");
  w.put_fourcc("dmlh");
  w.put_le32(kDmlhBytes);
  w.put_le32(h.length);                               // dwTotalFrames
  w.put_zeros(kDmlhBytes - 4);                        // dwFuture
  w.end_chunk(hdrl);

  const uint64_t junk = w.begin_chunk("JUNK");
  w.put_zeros(header_bytes - (junk - 0));
  w.end_chunk(junk);
}

void avi_write_standard_index(RiffWriter &w, AviRiffPart &p, const std::vector<AviIndexEntry> &index,
                              std::size_t end) {
  const uint32_t entries = static_cast<uint32_t>(end - p.first);
  p.ix_chunk = w.tell();
  const uint64_t ix = w.begin_chunk("ix00");
  w.put_le16(2);                                      // wLongsPerEntry
  w.put_u8(0);                                        // bIndexSubType
  w.put_u8(kIndexOfChunks);                           // bIndexType
  w.put_le32(entries);                                // nEntriesInUse
  w.put_fourcc("00dc");                               // dwChunkId
  w.put_le64(p.movi_data);                            // qwBaseOffset
  w.put_le32(0);                                      // dwReserved
  for (std::size_t i = p.first; i < end; ++i) {
    const AviIndexEntry &e = index[i];
    w.put_le32(static_cast<uint32_t>(e.chunk + 8 - p.movi_data));  // dwOffset: of the data
    w.put_le32(e.size | (e.key ? 0 : kNotKeyframe));               // dwSize
  }
  w.end_chunk(ix);
  p.ix_bytes = static_cast<uint32_t>(w.tell() - p.ix_chunk);
  p.ix_entries = entries;
}

void avi_write_idx1(RiffWriter &w, const AviRiffPart &first, const std::vector<AviIndexEntry> &index,
                    std::size_t end) {
  const uint64_t idx1 = w.begin_chunk("idx1");
  for (std::size_t i = 0; i < end; ++i) {
    const AviIndexEntry &e = index[i];
    w.put_fourcc("00dc");                                          // ckid
    w.put_le32(e.key ? kAviifKeyframe : 0);                        // dwFlags
    w.put_le32(static_cast<uint32_t>(e.chunk - first.movi_data));  // dwChunkOffset
    w.put_le32(e.size);                                            // dwChunkLength
  }
  w.end_chunk(idx1);
}

}  // namespace capwin
