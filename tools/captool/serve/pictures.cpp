/*
 * Converts between JPEG bytes and plain BGR pictures, with the codec's BMP file images as the step
 * between, and scales, stamps and caches the results. make_thumbnail chains decode_picture,
 * scale_picture and encode_picture, and gives an empty string when the first or last fails. It
 * does not consult the ThumbCache: the caller looks up first and stores afterwards, and the cache
 * functions take the cache's lock themselves. draw_stamp works apart from these, on a single 8-bit
 * plane.
 */
#include "pictures.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "capjpeg.h"
#include "font5x7.h"

namespace serve {

namespace {

// The top byte is made unsigned before its shift, as a value of 128 or more shifted by 24 would
// not fit a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The decoded BMP file image: 14-byte file header, 40-byte info header, rows bottom-up.
// Frames up to 2,048 x 2,048; the buffer is left uninitialised, so only what a decode writes is
// ever touched.
constexpr int32_t kDecodeCapacity = 3 * 2048 * 2048 + 64;

}  // namespace

bool decode_picture(const std::string &jpeg, Picture *out) {
  if (jpeg.empty() || jpeg.size() > 0x7FFFFFFF) return false;
  // One buffer of about 12 MB per thread, allocated at the thread's first decode and reused, so
  // concurrent requests never share one.
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kDecodeCapacity]);
  const uint8_t *bmp_data = buffer.get();
  int32_t n = JpegDecodeBounded(jpeg.data(), static_cast<int32_t>(jpeg.size()), buffer.get(), kDecodeCapacity);
  // Fewer than 54 bytes cannot hold the two headers read below.
  if (n < 54) return false;
  const uint8_t *info = bmp_data + 14;
  int32_t w = static_cast<int32_t>(le32(info + 4)), h = static_cast<int32_t>(le32(info + 8));
  uint32_t bits = info[14] | info[15] << 8;
  uint32_t pixels = le32(bmp_data + 10);
  bool bottom_up = h > 0;
  if (h < 0) h = -h;
  if (bits != 24 || w <= 0 || h <= 0 || w > 65500 || h > 65500) return false;
  // BMP rows are padded to a multiple of 4 bytes: a width of 161 gives 483 bytes of pixels and a
  // row of 484.
  const uint64_t row = (static_cast<uint64_t>(w) * 3 + 3) & ~uint64_t{3};
  // The pixel offset comes from the image itself, so the last row must end within the bytes the
  // decoder reported before any row is copied.
  if (pixels + row * h > static_cast<uint64_t>(n)) return false;
  out->width = w;
  out->height = h;
  out->bgr.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // A positive BMP height means the bottom row is stored first; with 480 rows, output row 0 is
    // then taken from stored row 479.
    const uint8_t *src = bmp_data + pixels + row * (bottom_up ? h - 1 - y : y);
    std::memcpy(out->bgr.data() + static_cast<size_t>(y) * w * 3, src, static_cast<size_t>(w) * 3);
  }
  return true;
}

Picture scale_picture(const Picture &in, int width, int height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.bgr.assign(static_cast<size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    // Target row y covers source rows y0 up to but not including y1. From 480 rows to 120, row 1
    // covers 4 to 7. When enlarging, the span can be empty and is widened to one row, which also
    // keeps the divisor below from being 0. The columns work the same way.
    int y0 = static_cast<int>(static_cast<int64_t>(y) * in.height / height);
    int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * in.height / height);
    if (y1 <= y0) y1 = y0 + 1;
    for (int x = 0; x < width; ++x) {
      int x0 = static_cast<int>(static_cast<int64_t>(x) * in.width / width);
      int x1 = static_cast<int>(static_cast<int64_t>(x + 1) * in.width / width);
      if (x1 <= x0) x1 = x0 + 1;
      uint32_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t *p = in.bgr.data() + (static_cast<size_t>(sy) * in.width + x0) * 3;
        for (int sx = x0; sx < x1; ++sx, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      uint32_t count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      uint8_t *q = out.bgr.data() + (static_cast<size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sum[c] / count);
    }
  }
  return out;
}

std::string encode_picture(const Picture &p, int quality_setting) {
  // A top-down 24-bit BMP file image, as the codec's encoder takes it.
  const uint32_t row = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
  const uint32_t size = 54 + row * static_cast<uint32_t>(p.height);
  std::vector<uint8_t> bmp(size, 0);
  auto put16 = [&](size_t at, uint32_t v) { bmp[at] = v & 0xFF, bmp[at + 1] = (v >> 8) & 0xFF; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(p.width));
  // A negative height marks the rows as top-down, so they can be copied in the picture's own
  // order.
  put32(22, static_cast<uint32_t>(-p.height));
  put16(26, 1);
  put16(28, 24);
  put32(34, row * static_cast<uint32_t>(p.height));
  for (int y = 0; y < p.height; ++y)
    std::memcpy(bmp.data() + 54 + static_cast<size_t>(row) * y, p.bgr.data() + static_cast<size_t>(y) * p.width * 3,
                static_cast<size_t>(p.width) * 3);
  std::string out(static_cast<size_t>(p.width) * p.height * 3 + 4096, '\0');
  int32_t n = JpegEncodeBounded(quality_setting, bmp.data(), static_cast<int32_t>(size), out.data(),
                                static_cast<int32_t>(out.size()));
  // A codec failure becomes an empty string, which make_thumbnail passes on.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

namespace {

// A box stands for a character the font lacks.
constexpr uint8_t kUnknown[7] = {0x00, 0x1F, 0x11, 0x11, 0x11, 0x1F, 0x00};

const uint8_t *glyph_rows(char c) {
  const uint8_t *rows = captool::font5x7_rows(c);
  return rows != nullptr ? rows : kUnknown;
}

}  // namespace

void draw_stamp(uint8_t *plane, int width, int height, int stride, int position, const std::string &text,
                int band[4]) {
  if (band != nullptr) band[0] = band[1] = band[2] = band[3] = 0;
  if (text.empty() || width <= 0 || height <= 0) return;
  // At height 480 the scale is 3, so a character takes 18 pixels across including its gap, and a
  // 19-character stamp makes a band of 354 by 33.
  const int scale = height >= 400 ? 3 : height >= 200 ? 2 : 1;
  const int advance = 6 * scale, pad = 2 * scale;
  const int band_w = std::min<int>(width, static_cast<int>(text.size()) * advance + 2 * pad);
  const int band_h = std::min(height, 7 * scale + 2 * pad);
  const bool right = position == 3 || position == 4, bottom = position == 2 || position == 4;
  const int x0 = right ? width - band_w : 0, y0 = bottom ? height - band_h : 0;
  if (band != nullptr) band[0] = x0, band[1] = y0, band[2] = band_w, band[3] = band_h;
  for (int y = y0; y < y0 + band_h; ++y)
    for (int x = x0; x < x0 + band_w; ++x) plane[static_cast<size_t>(y) * stride + x] = 16;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t *rows = glyph_rows(text[i]);
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx) {
        // Bit 4 of a glyph row is its leftmost column, bit 0 its rightmost.
        if (!(rows[gy] >> (4 - gx) & 1)) continue;
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx) {
            int x = x0 + pad + static_cast<int>(i) * advance + gx * scale + sx, y = y0 + pad + gy * scale + sy;
            // A text wider than the plane had its band narrowed to fit; the characters past the
            // band's edge are cut here rather than written into the next row.
            if (x < x0 + band_w && y < y0 + band_h) plane[static_cast<size_t>(y) * stride + x] = 235;
          }
      }
  }
}

bool thumb_lookup(ThumbCache *c, const std::string &key, std::string *jpeg) {
  std::lock_guard<std::mutex> hold(c->lock);
  auto it = c->where.find(key);
  if (it == c->where.end()) return false;
  // Moving the node to the front marks it as most recent and leaves the iterators in the map
  // valid. As a hit changes the list, lookups need the lock too.
  c->order.splice(c->order.begin(), c->order, it->second);
  *jpeg = it->second->second;
  return true;
}

void thumb_store(ThumbCache *c, const std::string &key, const std::string &jpeg) {
  std::lock_guard<std::mutex> hold(c->lock);
  // Two requests may make the same thumbnail at once; the second is dropped. One larger than the
  // whole bound would push out every entry, itself included, so it is not taken.
  if (c->where.count(key) != 0 || jpeg.size() > c->max_bytes) return;
  c->order.emplace_front(key, jpeg);
  c->where[key] = c->order.begin();
  c->bytes += jpeg.size();
  while (!c->order.empty() && (c->order.size() > c->max_entries || c->bytes > c->max_bytes)) {
    c->bytes -= c->order.back().second.size();
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    c->where.erase(c->order.back().first);
    c->order.pop_back();
  }
}

std::string make_thumbnail(const std::string &jpeg) {
  Picture p;
  if (!decode_picture(jpeg, &p)) return "";
  // A 640 x 480 frame becomes 160 x 120. The height is held between 1 and 640, so extreme shapes
  // are distorted rather than made empty or huge.
  int h = static_cast<int>(static_cast<int64_t>(p.height) * kThumbWidth / p.width);
  if (h < 1) h = 1;
  if (h > 4 * kThumbWidth) h = 4 * kThumbWidth;
  return encode_picture(scale_picture(p, kThumbWidth, h), 30);
}

}  // namespace serve
