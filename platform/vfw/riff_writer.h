// A buffered little-endian writer for RIFF files: chunks are begun and ended by remembered
// offsets, and any earlier field can be patched in place. Errors are sticky: the first failed
// system write marks the writer failed and every later call is a no-op, so callers check once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capwin {

class RiffWriter {
 public:
  // Writes go to fd (owned by the caller) from offset 0 on.
  bool open(int fd, std::size_t buffer_bytes = std::size_t{1} << 20);

  uint64_t tell() const { return buffer_start_ + buffer_.size(); }
  bool failed() const { return failed_; }
  int error() const { return errno_; }  // the errno of the first failure

  void put_bytes(const void *data, std::size_t size);
  void put_zeros(std::size_t size);
  void put_u8(uint8_t v) { put_bytes(&v, 1); }
  void put_le16(uint16_t v);
  void put_le32(uint32_t v);
  void put_le64(uint64_t v);
  void put_fourcc(const char *tag) { put_bytes(tag, 4); }

  // Writes the tag and a size placeholder; returns the offset of the chunk's data.
  uint64_t begin_chunk(const char *tag);
  // Patches the size of the chunk whose data began at data_start and pads the file to even.
  void end_chunk(uint64_t data_start);
  // Pads the chunk whose data began at data_start to an even size, its size left to patch.
  void pad_chunk(uint64_t data_start);

  // Overwrites bytes written earlier (they may still be in the buffer or already on disk).
  void patch(uint64_t offset, const void *data, std::size_t size);
  void patch_le32(uint64_t offset, uint32_t v);
  void patch_fourcc(uint64_t offset, const char *tag) { patch(offset, tag, 4); }

  // Sends the buffer to the file.
  bool flush();
  // Sends the buffer to the file in two writes, its first head bytes last: whoever finds those
  // on the file finds the rest there too.
  bool flush_head_last(std::size_t head);

 private:
  bool write_at(uint64_t offset, const void *data, std::size_t size);
  bool write_at_once(uint64_t offset, const uint8_t *p, std::size_t size);  // the system writes
  bool fail(int error);  // marks the writer failed with that errno; returns false

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  std::size_t capacity_ = 0;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  bool failed_ = false;
  int errno_ = 0;
};

}  // namespace capwin
