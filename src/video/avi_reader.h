// The one reader of AVI (RIFF) files: what captool reports about the video it made, and what
// the tests and benchmarks look at in the writer's output. Every chunk's size is checked
// against what holds it (its list, or the file) before anything inside is trusted, and a field
// is read only when it lies within its chunk, so a damaged or foreign file gives a chunk marked
// cut or facts marked not ok, never a read outside its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capavi {

// One chunk: its tag, where its data start, their size, and for RIFF and LIST the form or list
// type and the chunks inside.
struct Chunk {
  std::string tag;
  std::string type;  // RIFF/LIST only
  uint64_t data = 0;
  uint32_t size = 0;  // the data's size as far as it lies within what holds the chunk
  bool cut = false;   // the size field passed the end of what holds the chunk
  std::vector<Chunk> children;
  const Chunk *find(const std::string &tag_or_type) const;  // first child with that tag (or list type)
};

// The chunks of the file from its start, RIFF and LIST chunks entered (at most 8 deep). A
// chunk whose size passes the end of what holds it is kept, cut to what is there and marked,
// and its level ends with it. A big file is read chunk header by chunk header.
std::vector<Chunk> ReadTree(const std::string &path);

// size bytes of the file from offset (fewer at its end, none when it cannot be read).
std::vector<uint8_t> ReadBytes(const std::string &path, uint64_t offset, std::size_t size);

// The little-endian field of b at `at`; 0 when it does not lie within b.
uint32_t Le32(const std::vector<uint8_t> &b, std::size_t at);
uint16_t Le16(const std::vector<uint8_t> &b, std::size_t at);

// The first video stream as RIFF 'AVI ' / LIST 'hdrl' / LIST 'strl' declares it: from strh its
// length (positions, empty ones included), rate, scale and handler, from strf the bitmap
// header's width, height and compression. ok only when the file is an AVI and both chunks are
// whole and long enough for those fields.
struct VideoFacts {
  bool ok = false;
  uint32_t frames = 0, rate = 0, scale = 0, handler = 0;
  int32_t width = 0, height = 0;
  uint32_t compression = 0;
};
VideoFacts ReadVideoFacts(const std::string &path);

// Whether the video at path was finished whole with `positions` positions (the last one written
// + 1; 0 when no frame was): its RIFFs, the first 'AVI ' and any others 'AVIX', fill the file
// (zeros may follow them) with no chunk cut; the video stream's header and format are whole,
// as ReadVideoFacts needs them, and its start + length (or its length alone, as Wine writes it)
// is `positions`; a first index (idx1) is there when a frame was written; and a video of
// several RIFFs has its OpenDML header and super index. A video whose last writes (the end of
// the frames, the index, the header rewritten with the counts) did not all land fails. The
// frames themselves are not read.
bool VideoIsWhole(const std::string &path, uint32_t positions);

}  // namespace capavi
