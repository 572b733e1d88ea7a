/*
 * Appended bytes gather in a memory buffer that stands for the file range starting at
 * buffer_start_, and go out through positioned writes when it fills or is flushed. Chunks build on
 * this: begin_chunk leaves a zero size and hands back the data offset, which end_chunk needs to
 * compute and patch the length. A patch lands in the buffer or on the file, depending on where its
 * bytes are now. The public calls test failed_ before they write, so the first error stays the one
 * recorded. Nothing here flushes at the end, so the caller must do so before closing the
 * descriptor.
 */
#include "vfw/riff_writer.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "kernel/file_seam.h"

namespace capwin {

bool RiffWriter::fail(int error) {
  failed_ = true;
  errno_ = error;
  return false;
}

bool RiffWriter::open(int fd, std::size_t buffer_bytes) {
  fd_ = fd;
  buffer_start_ = 0;
  failed_ = false;
  errno_ = 0;
  capacity_ = buffer_bytes;
  try {
    buffer_.clear();
    buffer_.reserve(capacity_);
  } catch (const std::bad_alloc &) {
    fail(ENOMEM);
  }
  return !failed_;
}

bool RiffWriter::write_at(uint64_t offset, const void *data, std::size_t size) {
  // Each write is one WriteFile to the file fault seam, as the platform's AVIFile makes them:
  // it may fail outright, stop part-way with the disk full, or fall short and be resumed.
  const FileFault fault = file_fault_next(FaultKind::Write);
  if (fault.fail) return fail(ENOSPC);
  const auto *p = static_cast<const uint8_t *>(data);
  // A shortened write of 10 bytes sends 5, then either fails as a full disk or sends the other 5
  // at offset + 5.
  if (fault.shorten) {
    const std::size_t first = size / 2;
    if (!write_at_once(offset, p, first)) return false;
    if (fault.partial) return fail(ENOSPC);
    p += first;
    offset += first;
    size -= first;
  }
  return write_at_once(offset, p, size);
}

bool RiffWriter::write_at_once(uint64_t offset, const uint8_t *p, std::size_t size) {
  while (size > 0) {
    // pwrite takes an explicit offset and leaves the descriptor's position alone, so patches to
    // earlier bytes cannot disturb later appends. Short counts just advance the loop.
    ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(ENOSPC);  // the system accepted nothing without saying why: the disk is full
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool RiffWriter::flush() {
  if (failed_) return false;
  if (!buffer_.empty() && !write_at(buffer_start_, buffer_.data(), buffer_.size())) return false;
  // Start grows by exactly what the buffer loses, so tell() is the same before and after. On
  // failure neither changes.
  buffer_start_ += buffer_.size();
  buffer_.clear();
  return true;
}

bool RiffWriter::flush_head_last(std::size_t head) {
  if (failed_) return false;
  if (head > buffer_.size()) head = buffer_.size();
  // head counts from the start of the buffer, not of the file. With 100 bytes buffered and head
  // 12, bytes 12 to 99 are written before 0 to 11.
  const std::size_t tail = buffer_.size() - head;
  if (tail > 0 && !write_at(buffer_start_ + head, buffer_.data() + head, tail)) return false;
  if (head > 0 && !write_at(buffer_start_, buffer_.data(), head)) return false;
  buffer_start_ += buffer_.size();
  buffer_.clear();
  return true;
}

void RiffWriter::put_bytes(const void *data, std::size_t size) {
  if (failed_) return;
  if (buffer_.size() + size > capacity_) {
    if (!flush()) return;
    if (size >= capacity_) {  // large payloads go straight to the file
      if (write_at(buffer_start_, data, size)) buffer_start_ += size;
      return;
    }
  }
  const auto *p = static_cast<const uint8_t *>(data);
  buffer_.insert(buffer_.end(), p, p + size);
}

void RiffWriter::put_zeros(std::size_t size) {
  static const uint8_t zeros[256] = {};
  while (size > 0 && !failed_) {
    std::size_t n = size < sizeof zeros ? size : sizeof zeros;
    put_bytes(zeros, n);
    size -= n;
  }
}

void RiffWriter::put_le16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  put_bytes(b, 2);
}

void RiffWriter::put_le32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  put_bytes(b, 4);
}

void RiffWriter::put_le64(uint64_t v) {
  put_le32(static_cast<uint32_t>(v));
  put_le32(static_cast<uint32_t>(v >> 32));
}

uint64_t RiffWriter::begin_chunk(const char *tag) {
  put_fourcc(tag);
  put_le32(0);  // size, patched by end_chunk
  return tell();
}

void RiffWriter::pad_chunk(uint64_t data_start) {
  if ((tell() - data_start) & 1) put_u8(0);
}

void RiffWriter::end_chunk(uint64_t data_start) {
  // Measured before padding, because the stored size excludes the pad byte: 5 data bytes from
  // offset 8 store 5 at offset 4, and the file goes on at 14.
  const uint64_t size = tell() - data_start;
  pad_chunk(data_start);
  // RIFF sizes are 32 bits; the OpenDML layout keeps every chunk below 2 GiB.
  patch_le32(data_start - 4, static_cast<uint32_t>(size));
}

void RiffWriter::patch(uint64_t offset, const void *data, std::size_t size) {
  if (failed_) return;
  if (offset >= buffer_start_ && offset + size <= tell()) {
    std::memcpy(buffer_.data() + (offset - buffer_start_), data, size);
    return;
  }
  // Flushing first keeps old buffered bytes from later overwriting the patch. With the buffer
  // covering 1000 to 1500, 4 bytes at 998 force a flush, while 4 at 500 go straight to the file.
  if (offset + size > buffer_start_ && !flush()) return;  // straddles the buffer: send it first
  write_at(offset, data, size);
}

void RiffWriter::patch_le32(uint64_t offset, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  patch(offset, b, 4);
}

}  // namespace capwin
