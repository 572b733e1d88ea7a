// Pictures the server makes from stored frames, through the codec: decoded frames, thumbnails
// (scaled once and kept, within a bound) and time-stamp texts drawn into a picture.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace serve {

// A decoded frame: rows top-down, 3 bytes a pixel in B, G, R order, no padding.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
};
// Decodes JPEG bytes through the codec; false when they do not decode.
bool decode_picture(const std::string &jpeg, Picture *out);
// The picture scaled to width x height by averaging the source pixels each target pixel covers.
Picture scale_picture(const Picture &in, int width, int height);
// Encodes a picture as JPEG through the codec; empty when it cannot be encoded.
std::string encode_picture(const Picture &p, int quality_setting);

// Draws text (digits, '/', ':', '-', '.', blanks; other characters as a small box) into an 8-bit
// plane of width x height with the given row stride, in white on a dark band, in the corner
// named by position as the video export does: 1 top left, 2 bottom left, 3 top right, 4 bottom
// right. The glyphs grow with the picture.
// band, when given, receives the dark band's x, y, width and height (all 0 when nothing was drawn).
void draw_stamp(uint8_t *plane, int width, int height, int stride, int position, const std::string &text,
                int band[4] = nullptr);

// Thumbnails keyed by library, generation and record, least recently used dropped first once
// either bound is passed.
struct ThumbCache {
  std::mutex lock;
  size_t max_entries = 4096;
  size_t max_bytes = 32u << 20;
  size_t bytes = 0;
  std::list<std::pair<std::string, std::string>> order;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> where;
};
bool thumb_lookup(ThumbCache *c, const std::string &key, std::string *jpeg);
void thumb_store(ThumbCache *c, const std::string &key, const std::string &jpeg);
// A thumbnail of the frame, kThumbWidth pixels wide; empty when the frame does not decode.
constexpr int kThumbWidth = 160;
std::string make_thumbnail(const std::string &jpeg);

}  // namespace serve
