// The window manager's shared records inside capwin: windows, their owner threads' queues and
// the one lock that guards both. Window procedures are always called with the lock released.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capwin/user.h"
#include "gdi/gdi_internal.h"

namespace capwin_user {

struct Queue;

// A message sent from another thread, waiting for the owner thread to run it.
struct SentMessage {
  std::shared_ptr<Queue> sender;  // woken when `done` is set
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
};

struct Queue {
  std::condition_variable wake;     // signalled on every post, send and quit
  std::deque<MSG> posted;
  std::deque<SentMessage *> sent;
  bool quit = false;
  int quit_code = 0;
};

struct Window {
  HWND handle = nullptr;
  std::string class_name;
  WNDPROC proc = nullptr;
  std::string text;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;
  int x = 0, y = 0;  // position of a child's client area in its parent's
  LONG_PTR id = 0;
  LONG_PTR user_data = 0;
  HBRUSH background = nullptr;
  std::shared_ptr<capwin_gdi::Surface> surface;  // the client area, 32 bits per pixel
  std::shared_ptr<Queue> queue;                   // the owner thread's queue
  bool visible = false;
  bool update_pending = false;  // the update region is not empty
  bool erase_pending = false;   // WM_ERASEBKGND is due at the next BeginPaint
  RECT update{};                // the update region, as its bounding rectangle
};

std::mutex &user_lock();
// The window of a handle, or null. Call with user_lock() held.
Window *find_window(HWND hwnd);
// The children of a window, in creation order. Call with user_lock() held.
std::vector<HWND> children_of(HWND parent);
// The calling thread's queue, made on first use. Call with user_lock() held.
std::shared_ptr<Queue> current_queue();
// Runs messages sent to this thread from other threads. Call with `held` locking user_lock();
// the lock is released around each procedure call.
void run_sent_messages(std::unique_lock<std::mutex> &held);
// A visible window of this queue whose update region is not empty and that passes the filter
// (null: any window), or null. Call with user_lock() held.
HWND find_paint_window(const Queue *queue, HWND filter);
// Adds a rectangle (null: the whole client area) to a window's update region.
void invalidate(Window &w, const RECT *rect, bool erase);

// The presenter (presenter.cpp): shows top-level windows with a caption in real windows of the
// desktop while DISPLAY names an X server, and turns its key presses into messages. Both are
// called without user_lock() held; without an X server they do nothing.
void presenter_show(HWND hwnd);
void presenter_forget(HWND hwnd);

}  // namespace capwin_user
