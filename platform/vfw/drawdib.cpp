// DrawDib contexts. A context is a small record; drawing into DCs arrives with the window
// manager and GDI.
#include <atomic>
#include <new>

#include "capwin/vfw.h"

namespace {
struct DrawDibContext {
  unsigned magic;  // kDrawDibMagic while open, so that a stale or foreign handle is refused
};
constexpr unsigned kDrawDibMagic = 0x44444942u;  // "DDIB"
std::atomic<int> open_count{0};
}  // namespace

HDRAWDIB WINAPI DrawDibOpen(void) {
  auto *ctx = new (std::nothrow) DrawDibContext{kDrawDibMagic};
  if (ctx == nullptr) return nullptr;
  open_count.fetch_add(1);
  return reinterpret_cast<HDRAWDIB>(ctx);
}

BOOL WINAPI DrawDibClose(HDRAWDIB hdd) {
  auto *ctx = reinterpret_cast<DrawDibContext *>(hdd);
  if (ctx == nullptr || ctx->magic != kDrawDibMagic) return FALSE;
  ctx->magic = 0;
  delete ctx;
  open_count.fetch_sub(1);
  return TRUE;
}

int capwin_test_drawdib_open_count(void) { return open_count.load(); }
