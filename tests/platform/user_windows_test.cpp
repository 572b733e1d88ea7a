// The window manager as the real API behaves: window texts, subclassing, the message queue and
// painting. Runs natively over capwin and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "gui_support.h"

using gui_test::make_window;
using gui_test::pump;
using gui_test::seen;

namespace {

// Lies in the range above WM_USER kept for a window class's own use, so counts and filters on it
// match what the tests send.
constexpr UINT kPrivate = WM_USER + 100;

// The message log and the paint colour are shared by all tests, so SetUp resets both. Windows from
// make and make_control go into made_ and are destroyed in TearDown, even when an assertion ends a
// test early.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::set_paint_color(CLR_INVALID);
    seen().clear();
  }
  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    pump();
    gui_test::set_paint_color(CLR_INVALID);
  }
  HWND make(int width = 64, int height = 48, const char *text = "") {
    HWND w = make_window(width, height, text);
    made_.push_back(w);
    return w;
  }
  // WS_POPUP lets a control class stand as a top-level window, without a parent.
  HWND make_control(const char *cls, const char *text) {
    HWND w = CreateWindowExA(0, cls, text, WS_POPUP, 0, 0, 40, 20, nullptr, nullptr, nullptr, nullptr);
    made_.push_back(w);
    return w;
  }
  int count(HWND w, UINT message) {
    int n = 0;
    for (const auto &s : seen())
      if (s.hwnd == w && s.message == message) ++n;
    return n;
  }
  std::vector<HWND> made_;
};

TEST_F(Windows, TextsOfEveryClassSetGetAndTruncate) {
  for (const char *cls : {"STATIC", "EDIT", "CapTestWindow"}) {
    SCOPED_TRACE(cls);
    HWND w = std::strcmp(cls, "CapTestWindow") == 0 ? make(40, 20, "first") : make_control(cls, "first");
    ASSERT_NE(w, nullptr);
    char buf[64];
    EXPECT_EQ(GetWindowTextLengthA(w), 5);
    EXPECT_EQ(GetWindowTextA(w, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "first");
    EXPECT_TRUE(SetWindowTextA(w, "2024/07/03 09:05:00"));
    EXPECT_EQ(GetWindowTextLengthA(w), 19);
    // The size counts the terminator: of 19 characters, a buffer of 5 takes 4 and a null.
    EXPECT_EQ(GetWindowTextA(w, buf, 5), 4);
    EXPECT_STREQ(buf, "2024");
    EXPECT_TRUE(SetWindowTextA(w, ""));
    // buf still holds "2024" here, so the empty string below shows that the terminator was
    // written.
    EXPECT_EQ(GetWindowTextA(w, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
  }
}

TEST_F(Windows, ClientAreaIsTheGivenSize) {
  HWND w = make(123, 45);
  RECT r;
  ASSERT_TRUE(GetClientRect(w, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 123);
  EXPECT_EQ(r.bottom, 45);
}

// A window procedure gets no context argument, so the old procedure and the log have to be
// globals.
WNDPROC g_previous = nullptr;
std::vector<UINT> g_subclass_seen;
LRESULT CALLBACK subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  g_subclass_seen.push_back(message);
  // Answered without forwarding. 77 differs from the 0 that the window's own procedure returns, so
  // the result tells which of the two ran.
  if (message == kPrivate) return 77;
  // The value SetWindowLongA returns may be a handle and not a callable address, hence
  // CallWindowProcA.
  return CallWindowProcA(g_previous, hwnd, message, wparam, lparam);
}

TEST_F(Windows, SubclassingReplacesAndRestoresTheProcedure) {
  HWND w = make();
  WNDPROC own = reinterpret_cast<WNDPROC>(GetWindowLongA(w, GWL_WNDPROC));
  ASSERT_NE(own, nullptr);
  g_subclass_seen.clear();
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc)));
  EXPECT_EQ(g_previous, own);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongA(w, GWL_WNDPROC)), subclass_proc);
  // The subclass sees texts and private messages; what it passes on reaches the old procedure.
  EXPECT_EQ(SendMessageA(w, kPrivate, 1, 2), 77);
  EXPECT_TRUE(SetWindowTextA(w, "through"));
  char buf[16];
  GetWindowTextA(w, buf, sizeof buf);
  EXPECT_STREQ(buf, "through");
  EXPECT_NE(std::find(g_subclass_seen.begin(), g_subclass_seen.end(), static_cast<UINT>(WM_SETTEXT)),
            g_subclass_seen.end());
  // seen() is filled by the old procedure: one WM_SETTEXT proves forwarding, and no kPrivate
  // proves that the subclass kept it.
  EXPECT_EQ(count(w, static_cast<UINT>(WM_SETTEXT)), 1);
  EXPECT_EQ(count(w, kPrivate), 0);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(SetWindowLongA(w, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(own))),
            subclass_proc);
  EXPECT_EQ(SendMessageA(w, kPrivate, 0, 0), 0);
  EXPECT_EQ(count(w, kPrivate), 1);
}

TEST_F(Windows, PostedMessagesComeInOrderThroughPeekGetAndDispatch) {
  HWND w = make();
  seen().clear();
  for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageA(w, kPrivate, i, 0));
  MSG msg;
  // PM_NOREMOVE leaves message 1 queued, so the loop below still starts from 1.
  ASSERT_TRUE(PeekMessageA(&msg, w, kPrivate, kPrivate, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  for (WPARAM i = 1; i <= 3; ++i) {
    ASSERT_TRUE(GetMessageA(&msg, w, kPrivate, kPrivate));
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.message, kPrivate);
    EXPECT_EQ(msg.wParam, i);
    DispatchMessageA(&msg);
  }
  EXPECT_FALSE(PeekMessageA(&msg, w, kPrivate, kPrivate, PM_REMOVE));
  ASSERT_EQ(count(w, kPrivate), 3);
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FF0)), kPrivate, 0, 0));
}

TEST_F(Windows, QuitComesAfterWhatWasPostedBeforeIt) {
  HWND w = make();
  PostMessageA(w, kPrivate, 5, 0);
  PostQuitMessage(3);
  MSG msg;
  // WM_QUIT belongs to the thread and to no window, so the reads here use no window filter.
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  // Whatever the window system adds, our message arrives before WM_QUIT.
  while (msg.message != kPrivate) {
    ASSERT_NE(msg.message, static_cast<UINT>(WM_QUIT));
    DispatchMessageA(&msg);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  }
  // GetMessageA returns 0 only for WM_QUIT, which leaves that message in msg with the exit code 3
  // in wParam.
  BOOL r;
  while ((r = GetMessageA(&msg, nullptr, 0, 0)) != 0) DispatchMessageA(&msg);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Windows, SendFromAnotherThreadRunsOnTheOwnerThread) {
  HWND w = make();
  std::atomic<bool> done{false};
  std::atomic<LRESULT> result{0};
  // A send to another thread's window blocks until the owner handles it, so this thread must keep
  // reading messages and may join only after the loop.
  std::thread sender([&] {
    SetWindowTextA(w, "from the other thread");
    result = SendMessageA(w, WM_GETTEXTLENGTH, 0, 0);
    // Set last, so that once the loop sees done, result is already stored.
    done = true;
  });
  MSG msg;
  while (!done) {
    // PeekMessageA also delivers waiting sent messages, even when it returns FALSE because nothing
    // was posted.
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    else Sleep(1);
  }
  sender.join();
  EXPECT_EQ(result.load(), 21);
  char buf[32];
  GetWindowTextA(w, buf, sizeof buf);
  EXPECT_STREQ(buf, "from the other thread");
}

TEST_F(Windows, InvalidateAndUpdatePaintOnceAndBeginPaintValidates) {
  HWND w = make();
  seen().clear();
  ASSERT_TRUE(InvalidateRect(w, nullptr, TRUE));
  MSG msg;
  // WM_PAINT is generated while part of the window is invalid; peeking does not validate it, so
  // UpdateWindow still has something to paint.
  ASSERT_TRUE(PeekMessageA(&msg, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, w);
  // UpdateWindow sends WM_PAINT straight to the procedure, and only if the update region is not
  // empty.
  UpdateWindow(w);
  EXPECT_EQ(count(w, WM_PAINT), 1);
  // The default procedure's BeginPaint validated the window: nothing more to paint.
  UpdateWindow(w);
  EXPECT_EQ(count(w, WM_PAINT), 1);
  EXPECT_FALSE(PeekMessageA(&msg, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(Windows, PaintFillsTheClientAreaSeenThroughTheWindowDc) {
  HWND w = make(32, 24);
  gui_test::set_paint_color(RGB(200, 10, 30));
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  // In a 32 x 24 client area, (31, 23) is the last pixel, so both opposite corners and the middle
  // are checked.
  for (POINT p : {POINT{0, 0}, POINT{31, 23}, POINT{16, 12}}) EXPECT_EQ(gui_test::window_pixel(w, p.x, p.y), RGB(200, 10, 30));
  // The class background (white) is what WM_ERASEBKGND paints when the procedure paints nothing.
  gui_test::set_paint_color(CLR_INVALID);
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(gui_test::window_pixel(w, 5, 5), RGB(255, 255, 255));
}

TEST_F(Windows, DestroyedWindowIsGoneAndRefusesEverything) {
  // Made with make_window directly, which keeps the handle out of made_, as the test destroys the
  // window itself.
  HWND w = make_window(20, 20);
  ASSERT_TRUE(IsWindow(w));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(SetWindowTextA(w, "x"));
  EXPECT_EQ(GetWindowTextLengthA(w), 0);
  EXPECT_EQ(GetWindowLongA(w, GWL_WNDPROC), 0);
  EXPECT_FALSE(DestroyWindow(w));
  pump();
}

}  // namespace
