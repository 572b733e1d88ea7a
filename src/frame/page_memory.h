// The families' large buffers: pages from the platform's allocator, reserved and committed,
// read and write, zero-filled. PageFree takes null and clears the caller's pointer.
#pragma once
#include <cstdint>

#include "win.h"

inline uint8_t *PageAlloc(size_t size) {
  return static_cast<uint8_t *>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

inline void PageFree(uint8_t *&pages) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
  pages = nullptr;
}
