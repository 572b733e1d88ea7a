#include "video/avi_reader.h"

#include <fstream>

namespace capavi {

const Chunk *Chunk::find(const std::string &tag_or_type) const {
  for (const Chunk &c : children)
    if (c.tag == tag_or_type || (!c.type.empty() && c.type == tag_or_type)) return &c;
  return nullptr;
}

namespace {

constexpr int kMaxDepth = 8;
constexpr uint32_t kStrhLengthEnd = 36;  // strh: fccType .. dwLength
constexpr uint32_t kStrfCompressionEnd = 20;  // BITMAPINFOHEADER: biSize .. biCompression

// The chunks from `from` to `to`. A movi list, which holds a chunk per frame, is entered only
// when into_movi is set.
void read_level(std::ifstream &in, uint64_t from, uint64_t to, int depth, bool into_movi, std::vector<Chunk> &out) {
  while (from + 8 <= to) {
    uint8_t h[12] = {};
    in.clear();
    in.seekg(static_cast<std::streamoff>(from));
    in.read(reinterpret_cast<char *>(h), sizeof h);
    const std::streamsize got = in.gcount();
    if (got < 8) return;
    Chunk c;
    c.tag.assign(reinterpret_cast<const char *>(h), 4);
    const uint32_t size = static_cast<uint32_t>(h[4] | h[5] << 8 | h[6] << 16) | static_cast<uint32_t>(h[7]) << 24;
    c.data = from + 8;
    const uint64_t room = to - c.data;
    c.cut = size > room;
    c.size = c.cut ? static_cast<uint32_t>(room) : size;
    if ((c.tag == "RIFF" || c.tag == "LIST") && c.size >= 4 && got == 12) {
      c.type.assign(reinterpret_cast<const char *>(h + 8), 4);
      if (depth < kMaxDepth && (into_movi || c.type != "movi"))
        read_level(in, c.data + 4, c.data + c.size, depth + 1, into_movi, c.children);
    }
    out.push_back(c);
    if (c.cut) return;
    from = c.data + c.size + (c.size & 1);
  }
}

// The first child list strl of hdrl whose strh is of a video stream, or nullptr.
const Chunk *video_stream(const Chunk &hdrl, const std::string &path) {
  for (const Chunk &strl : hdrl.children) {
    if (strl.tag != "LIST" || strl.type != "strl") continue;
    const Chunk *strh = strl.find("strh");
    if (strh == nullptr || strh->cut || strh->size < 4) continue;
    const std::vector<uint8_t> type = ReadBytes(path, strh->data, 4);
    if (type.size() == 4 && std::string(type.begin(), type.end()) == "vids") return &strl;
  }
  return nullptr;
}

// The first video stream's strl in the RIFF 'AVI ' riff, when its strh and strf are whole and
// long enough for the fields read of them; nullptr otherwise.
const Chunk *whole_video_stream(const Chunk &riff, const std::string &path) {
  if (riff.tag != "RIFF" || riff.type != "AVI ") return nullptr;
  const Chunk *hdrl = riff.find("hdrl");
  if (hdrl == nullptr || hdrl->tag != "LIST") return nullptr;
  const Chunk *strl = video_stream(*hdrl, path);
  if (strl == nullptr) return nullptr;
  const Chunk *strh = strl->find("strh");
  const Chunk *strf = strl->find("strf");
  if (strf == nullptr || strh->size < kStrhLengthEnd || strf->cut || strf->size < kStrfCompressionEnd) return nullptr;
  return strl;
}

// The file's chunks as ReadTree gives them; *end is the file's size (0 when it cannot be read).
std::vector<Chunk> read_file_tree(const std::string &path, bool into_movi, uint64_t *end) {
  std::vector<Chunk> top;
  *end = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return top;
  const std::streamoff size = in.tellg();
  if (size <= 0) return top;
  *end = static_cast<uint64_t>(size);
  read_level(in, 0, *end, 0, into_movi, top);
  return top;
}

// Whether the bytes of the file from `from` to its end `to`, at most a few pages of them, are
// all zeros.
bool zeros_to(const std::string &path, uint64_t from, uint64_t to) {
  constexpr uint64_t kMostTrailing = 65536;
  if (to - from > kMostTrailing) return false;
  const std::vector<uint8_t> tail = ReadBytes(path, from, static_cast<std::size_t>(to - from));
  if (tail.size() != to - from) return false;
  for (uint8_t b : tail)
    if (b != 0) return false;
  return true;
}

}  // namespace

std::vector<Chunk> ReadTree(const std::string &path) {
  uint64_t end = 0;
  return read_file_tree(path, true, &end);
}

std::vector<uint8_t> ReadBytes(const std::string &path, uint64_t offset, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(size));
  b.resize(in ? size : static_cast<std::size_t>(in.gcount() < 0 ? 0 : in.gcount()));
  return b;
}

uint32_t Le32(const std::vector<uint8_t> &b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t Le16(const std::vector<uint8_t> &b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return 0;
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

VideoFacts ReadVideoFacts(const std::string &path) {
  VideoFacts f;
  const std::vector<Chunk> top = ReadTree(path);
  const Chunk *strl = top.empty() ? nullptr : whole_video_stream(top[0], path);
  if (strl == nullptr) return f;
  const Chunk *strh = strl->find("strh");
  const Chunk *strf = strl->find("strf");
  const std::vector<uint8_t> h = ReadBytes(path, strh->data, kStrhLengthEnd);
  const std::vector<uint8_t> b = ReadBytes(path, strf->data, kStrfCompressionEnd);
  if (h.size() != kStrhLengthEnd || b.size() != kStrfCompressionEnd) return f;
  f.handler = Le32(h, 4);
  f.scale = Le32(h, 20);
  f.rate = Le32(h, 24);
  f.frames = Le32(h, 32);
  f.width = static_cast<int32_t>(Le32(b, 4));
  f.height = static_cast<int32_t>(Le32(b, 8));
  f.compression = Le32(b, 16);
  f.ok = true;
  return f;
}

bool VideoIsWhole(const std::string &path, uint32_t positions) {
  uint64_t end = 0;
  const std::vector<Chunk> top = read_file_tree(path, false, &end);
  if (top.empty()) return false;
  // The RIFFs follow each other, whole, up to the file's end (its last pad byte may be missing),
  // or up to zeros that end it: Wine's AVIFile leaves some after the last RIFF.
  uint64_t at = 0;
  std::size_t riffs = 0;
  for (; riffs < top.size() && top[riffs].tag == "RIFF"; ++riffs) {
    const Chunk &riff = top[riffs];
    if (riff.cut || riff.data != at + 8 || riff.type != (riffs == 0 ? "AVI " : "AVIX")) return false;
    at = riff.data + riff.size + (riff.size & 1);
  }
  if (at == 0 || (at < end && !zeros_to(path, at, end)) || at > end + 1) return false;
  for (const Chunk &c : top[0].children)
    if (c.cut) return false;
  const Chunk *strl = whole_video_stream(top[0], path);
  if (strl == nullptr) return false;
  const Chunk *hdrl = top[0].find("hdrl");
  const Chunk *strh = strl->find("strh");
  const std::vector<uint8_t> h = ReadBytes(path, strh->data, kStrhLengthEnd);
  // dwStart + dwLength is the position after the last; Wine's AVIFile counts dwLength from 0.
  const uint32_t start = Le32(h, 28), length = Le32(h, 32);
  if (uint64_t{start} + length != positions && length != positions) return false;
  const Chunk *idx1 = top[0].find("idx1");
  if (positions > 0 && (idx1 == nullptr || idx1->size < 16)) return false;
  // A video of several RIFFs is found through the OpenDML header and the super index, which the
  // header's last rewrite puts where placeholders stood.
  if (riffs > 1 && (hdrl->find("odml") == nullptr || strl->find("indx") == nullptr)) return false;
  return true;
}

}  // namespace capavi
