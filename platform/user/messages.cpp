// The message queue of each thread: posted and sent messages, WM_PAINT when nothing else is
// waiting, WM_QUIT after everything posted before it.
#include <algorithm>

#include "user/window_internal.h"

namespace capwin_user {
namespace {

bool in_range(UINT message, UINT filter_min, UINT filter_max) {
  if (filter_min == 0 && filter_max == 0) return true;
  return message >= filter_min && message <= filter_max;
}

// Takes the next message for the calling thread, in the order Windows gives them: posted
// messages, then WM_QUIT, then WM_PAINT. WM_PAINT is never removed: it comes again until the
// window's update region is validated.
bool take_message(Queue &q, MSG *out, HWND hwnd, UINT filter_min, UINT filter_max, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (hwnd != nullptr && it->hwnd != hwnd) continue;
    if (!in_range(it->message, filter_min, filter_max)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // WM_QUIT belongs to no window, so a filter naming one never takes it.
  if (q.quit && hwnd == nullptr && in_range(WM_QUIT, filter_min, filter_max)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, 0, {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  if (in_range(WM_PAINT, filter_min, filter_max)) {
    if (HWND w = find_paint_window(&q, hwnd)) {
      *out = MSG{w, WM_PAINT, 0, 0, 0, {0, 0}};
      return true;
    }
  }
  return false;
}

LRESULT call_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    Window *w = find_window(hwnd);
    if (w == nullptr) return 0;
    proc = w->proc;
  }
  return proc(hwnd, message, wparam, lparam);
}

}  // namespace

std::shared_ptr<Queue> current_queue() {
  thread_local std::shared_ptr<Queue> queue;
  if (!queue) queue = std::make_shared<Queue>();
  return queue;
}

void run_sent_messages(std::unique_lock<std::mutex> &held) {
  std::shared_ptr<Queue> q = current_queue();
  while (!q->sent.empty()) {
    SentMessage *sm = q->sent.front();
    q->sent.pop_front();
    held.unlock();
    LRESULT result = call_proc(sm->hwnd, sm->message, sm->wparam, sm->lparam);
    held.lock();
    sm->result = result;
    sm->done = true;
    sm->sender->wake.notify_all();
  }
}

}  // namespace capwin_user

using namespace capwin_user;

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> guard(user_lock());
  std::shared_ptr<Queue> q;
  if (hwnd == nullptr) {
    q = current_queue();
  } else {
    Window *w = find_window(hwnd);
    if (w == nullptr) return FALSE;
    q = w->queue;
  }
  q->posted.push_back(MSG{hwnd, message, wparam, lparam, 0, {0, 0}});
  q->wake.notify_all();
  return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::unique_lock<std::mutex> held(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr) return 0;
  std::shared_ptr<Queue> me = current_queue();
  if (w->queue == me) {
    WNDPROC proc = w->proc;
    held.unlock();
    return proc(hwnd, message, wparam, lparam);
  }
  // Another thread owns the window: it runs the message the next time it looks at its queue,
  // while this thread waits (and meanwhile runs what is sent to it, so two threads sending to
  // each other do not lock up).
  SentMessage pending{me, hwnd, message, wparam, lparam};
  std::shared_ptr<Queue> target = w->queue;
  target->sent.push_back(&pending);
  target->wake.notify_all();
  while (!pending.done) {
    run_sent_messages(held);
    if (pending.done) break;
    me->wake.wait(held);
  }
  return pending.result;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (msg == nullptr) return -1;
  std::unique_lock<std::mutex> held(user_lock());
  std::shared_ptr<Queue> q = current_queue();
  for (;;) {
    run_sent_messages(held);
    if (take_message(*q, msg, hwnd, filter_min, filter_max, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    q->wake.wait(held);
  }
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (msg == nullptr) return FALSE;
  std::unique_lock<std::mutex> held(user_lock());
  run_sent_messages(held);
  return take_message(*current_queue(), msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG *) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG *msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void WINAPI PostQuitMessage(int exit_code) {
  std::lock_guard<std::mutex> guard(user_lock());
  std::shared_ptr<Queue> q = current_queue();
  q->quit = true;
  q->quit_code = exit_code;
  q->wake.notify_all();
}
