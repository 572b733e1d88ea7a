// The RIFF AVI layout as AVIFile writes it, for one video stream, with the OpenDML continuation
// (AVIX RIFFs, an 'indx' super index and 'ix00' standard indexes) once the file passes 1 GiB.
//
//   RIFF 'AVI '
//     LIST 'hdrl'
//       avih (56)
//       LIST 'strl'  strh (56)  strf (format)  strn (name)  indx or JUNK (super index room)
//       LIST 'odml' dmlh, or JUNK of the same size while the file is not OpenDML
//     JUNK  so that the first chunk of movi starts on a 2,048-byte boundary
//     LIST 'movi'  00dc ...  [ix00 when OpenDML]
//     idx1
//   RIFF 'AVIX'  LIST 'movi'  00dc ...  ix00          (each further GiB)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vfw/riff_writer.h"

namespace capwin {

constexpr uint64_t kAviRiffLimit = uint64_t{1} << 30;  // a RIFF is closed once it passes 1 GiB
constexpr int kAviSuperIndexEntries = 64;             // so at most 64 RIFFs (64 GiB)
constexpr uint32_t kAviHeaderAlign = 2048;

struct AviIndexEntry {
  uint64_t chunk;  // file offset of the chunk's tag
  uint32_t size;   // payload bytes (0 for an empty position)
  bool key;        // AVIIF_KEYFRAME
};

struct AviRiffPart {
  uint64_t riff_data;     // offset of the RIFF's form type
  uint64_t movi_data;     // offset of the 'movi' list type (the base of idx1 offsets)
  std::size_t first = 0;  // its first entry in the index
  uint64_t ix_chunk = 0;  // offset of its ix00 chunk (OpenDML only)
  uint32_t ix_bytes = 0;  // ix00 chunk size including its 8-byte header
  uint32_t ix_entries = 0;  // positions its ix00 covers
};

// What the headers say; the writer fills it as frames go out.
struct AviHeaderFields {
  uint32_t scale = 1, rate = 0;        // dwScale, dwRate
  uint32_t handler = 0;                // strh fccHandler
  uint32_t flags = 0;                  // strh dwFlags
  uint16_t priority = 0, language = 0; // strh wPriority, wLanguage
  uint32_t quality = 0;                // strh dwQuality
  uint32_t start = 0;                  // strh dwStart: the first position written
  uint32_t length = 0;                 // strh dwLength: positions from dwStart, empty ones included
  uint32_t first_riff_frames = 0;      // avih dwTotalFrames of an OpenDML file
  uint32_t largest_chunk = 0;          // dwSuggestedBufferSize
  uint32_t first_riff_bytes = 0;       // size field of RIFF 'AVI ' (0 until it is closed)
  int32_t width = 0, height = 0;       // avih dwWidth, dwHeight; strh rcFrame
  std::vector<uint8_t> format;         // strf payload
  std::string name;                    // strn text, without its NUL
};

// The byte size of the header area (everything before the 'LIST' of the first movi), fixed
// once the format and the name are known.
uint32_t avi_header_bytes(const AviHeaderFields &h);

// Writes the header area at the writer's current position (offset 0), with the OpenDML parts
// filled from `parts` when there is more than one RIFF.
void avi_write_header(RiffWriter &w, const AviHeaderFields &h, const std::vector<AviRiffPart> &parts);

// Writes the ix00 standard index of part p (entries [p.first, end)) at the current position and
// records its place in p.
void avi_write_standard_index(RiffWriter &w, AviRiffPart &p, const std::vector<AviIndexEntry> &index,
                              std::size_t end);

// Writes idx1 for the entries [0, end) of the first RIFF.
void avi_write_idx1(RiffWriter &w, const AviRiffPart &first, const std::vector<AviIndexEntry> &index,
                    std::size_t end);

}  // namespace capwin
