/*
 * Presents one fixed block of memory as a COM stream. Read, Write and Seek share a single
 * position, while the length follows the furthest write or whatever SetSize puts in its place.
 * Requests to write or resize past the capacity leave bytes, position and length as they were.
 */
#include "wic/buffer_stream.h"

#include <string.h>

namespace capjpeg {

HRESULT STDMETHODCALLTYPE BufferStream::QueryInterface(REFIID iid, void **object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
    *object = static_cast<IStream *>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE BufferStream::Read(void *into, ULONG count, ULONG *done) {
  // A seek or a smaller SetSize can leave the position past the length, where the unsigned
  // subtraction would wrap. With length 10 and position 8, asking for 5 copies 2 and returns
  // S_FALSE.
  const size_t available = position_ < length_ ? length_ - position_ : 0;
  const size_t n = count < available ? count : available;
  memcpy(into, buffer_ + position_, n);
  position_ += n;
  if (done != nullptr) *done = static_cast<ULONG>(n);
  return n == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE BufferStream::Write(const void *from, ULONG count, ULONG *done) {
  if (done != nullptr) *done = 0;
  // The position is tested first because the subtraction would wrap at capacity_ + 1, where Seek
  // may leave it.
  if (position_ > capacity_ || count > capacity_ - position_) {
    overflowed_ = true;
    return STG_E_MEDIUMFULL;
  }
  memcpy(buffer_ + position_, from, count);
  position_ += count;
  // Rewriting earlier bytes after a seek back keeps the length.
  if (position_ > length_) length_ = position_;
  if (done != nullptr) *done = count;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BufferStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) {
  int64_t base = 0;
  if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(position_);
  else if (origin == STREAM_SEEK_END) base = static_cast<int64_t>(length_);
  else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
  const int64_t target = base + move.QuadPart;
  // A position past the capacity is allowed, as on any stream; the next write there fails.
  if (target < 0) return STG_E_INVALIDFUNCTION;
  // With capacity 100, a target of 500 is stored as 101, enough for Write to refuse.
  position_ = static_cast<uint64_t>(target) > capacity_ ? capacity_ + 1 : static_cast<size_t>(target);
  if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(target);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BufferStream::SetSize(ULARGE_INTEGER size) {
  if (size.QuadPart > capacity_) {
    overflowed_ = true;
    return STG_E_MEDIUMFULL;
  }
  length_ = static_cast<size_t>(size.QuadPart);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE BufferStream::Stat(STATSTG *stat, DWORD flags) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  // Zeroing leaves pwcsName null, so the caller has no name to free, whatever the flags.
  memset(stat, 0, sizeof *stat);
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = length_;
  return S_OK;
}

}  // namespace capjpeg
