// An IStream that writes into a caller's buffer of fixed capacity. A write that would pass the
// capacity writes nothing, fails with STG_E_MEDIUMFULL and marks the stream as overflowed for
// good: an encoder that ignores a failed write (Wine 8's JPEG encoder does) cannot make a cut
// JPEG look whole, since the caller tests `overflowed` once at the end.
#pragma once
#include <windows.h>
#include <objidl.h>

#include <stddef.h>
#include <stdint.h>

namespace capjpeg {

class BufferStream final : public IStream {
 public:
  BufferStream(uint8_t *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  bool overflowed() const { return overflowed_; }
  size_t length() const { return length_; }  // bytes written, up to the furthest write

  // The object lives on its user's stack; references only count, they never free it. Its
  // user releases every object that holds it before it goes out of scope.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE Read(void *into, ULONG count, ULONG *done) override;
  HRESULT STDMETHODCALLTYPE Write(const void *from, ULONG count, ULONG *done) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

 private:
  uint8_t *buffer_;
  size_t capacity_;
  size_t position_ = 0;     // where the next read or write begins
  size_t length_ = 0;       // the furthest byte written, plus one
  bool overflowed_ = false; // some write did not fit; never cleared
  ULONG references_ = 1;
};

}  // namespace capjpeg
