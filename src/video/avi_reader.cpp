#include "video/avi_reader.h"

#include <fstream>

namespace capavi {
namespace {

constexpr int kMaxDepth = 8;
constexpr uint32_t kStrhLengthEnd = 36;  // strh: fccType .. dwLength
constexpr uint32_t kStrfCompressionEnd = 20;  // BITMAPINFOHEADER: biSize .. biCompression

void read_level(std::ifstream &in, uint64_t from, uint64_t to, int depth, std::vector<Chunk> &out) {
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
      if (depth < kMaxDepth) read_level(in, c.data + 4, c.data + c.size, depth + 1, c.children);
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

}  // namespace

const Chunk *Chunk::find(const std::string &tag_or_type) const {
  for (const Chunk &c : children)
    if (c.tag == tag_or_type || (!c.type.empty() && c.type == tag_or_type)) return &c;
  return nullptr;
}

std::vector<Chunk> ReadTree(const std::string &path) {
  std::vector<Chunk> top;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return top;
  const std::streamoff end = in.tellg();
  if (end <= 0) return top;
  read_level(in, 0, static_cast<uint64_t>(end), 0, top);
  return top;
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
  if (top.empty() || top[0].tag != "RIFF" || top[0].type != "AVI ") return f;
  const Chunk *hdrl = top[0].find("hdrl");
  if (hdrl == nullptr || hdrl->tag != "LIST") return f;
  const Chunk *strl = video_stream(*hdrl, path);
  if (strl == nullptr) return f;
  const Chunk *strh = strl->find("strh");
  const Chunk *strf = strl->find("strf");
  if (strf == nullptr || strh->size < kStrhLengthEnd || strf->cut || strf->size < kStrfCompressionEnd) return f;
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

}  // namespace capavi
