// capwin window manager: window classes, windows with texts and procedures, a message queue
// per thread, painting. Each window owns a 32-bit client surface of the size it was created
// with (capwin draws no frame, so the client size is the size given to CreateWindowExA).
#pragma once
#include "capwin/types.h"

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // a brush, or a system colour index + 1; painted by WM_ERASEBKGND
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA;

typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

// Virtual-key codes (letters and digits are their upper-case ASCII codes).
#define VK_BACK 0x08
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_BORDER 0x00800000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define CW_USEDEFAULT ((int)0x80000000)

// GetWindowLongA / SetWindowLongA indexes.
#define GWL_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)

// PeekMessageA flags.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// System colours (class backgrounds use index + 1 as the brush).
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE

CAPWIN_API ATOM WINAPI RegisterClassA(const WNDCLASSA *wc);
CAPWIN_API BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance);
CAPWIN_API HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style,
                                       int x, int y, int width, int height, HWND parent, HMENU menu,
                                       HINSTANCE instance, LPVOID param);
CAPWIN_API BOOL WINAPI DestroyWindow(HWND hwnd);
CAPWIN_API BOOL WINAPI IsWindow(HWND hwnd);
CAPWIN_API BOOL WINAPI ShowWindow(HWND hwnd, int command);
CAPWIN_API BOOL WINAPI IsWindowVisible(HWND hwnd);
CAPWIN_API HWND WINAPI GetParent(HWND hwnd);

CAPWIN_API BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text);
CAPWIN_API int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
CAPWIN_API int WINAPI GetWindowTextLengthA(HWND hwnd);

// On 32-bit Windows a LONG holds a procedure address; capwin runs 64-bit, so these two carry
// LONG_PTR values to keep the address whole. Family code casts through LONG_PTR on both.
CAPWIN_API LONG_PTR WINAPI GetWindowLongA(HWND hwnd, int index);
CAPWIN_API LONG_PTR WINAPI SetWindowLongA(HWND hwnd, int index, LONG_PTR value);
CAPWIN_API LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
CAPWIN_API LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

CAPWIN_API BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
CAPWIN_API LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
CAPWIN_API BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
CAPWIN_API BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
CAPWIN_API BOOL WINAPI TranslateMessage(const MSG *msg);
CAPWIN_API LRESULT WINAPI DispatchMessageA(const MSG *msg);
CAPWIN_API void WINAPI PostQuitMessage(int exit_code);

CAPWIN_API BOOL WINAPI InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
CAPWIN_API BOOL WINAPI ValidateRect(HWND hwnd, const RECT *rect);
CAPWIN_API BOOL WINAPI UpdateWindow(HWND hwnd);
CAPWIN_API HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
CAPWIN_API BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
CAPWIN_API BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect);
// A null window gives a device context of the whole screen.
CAPWIN_API HDC WINAPI GetDC(HWND hwnd);
CAPWIN_API int WINAPI ReleaseDC(HWND hwnd, HDC hdc);
CAPWIN_API DWORD WINAPI GetSysColor(int index);
