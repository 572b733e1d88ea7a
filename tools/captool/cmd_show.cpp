// captool show LIB N OUT.png [--pane-size WxH]: shows record N in a viewer pane through
// DspJpgLib, as the application does, then reads the pane window's pixels back through its
// device context and writes them as a PNG. Prints the time stamp the text window received.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "win.h"

#if defined(_WIN32)
#include <wincodec.h>
#elif defined(CAPTOOL_HAVE_PNG)
#include <png.h>
#endif

namespace captool {
namespace {

struct PaneSize {
  int width = 320;
  int height = 240;
};

bool parse_size(const std::string &text, PaneSize *size) {
  int w = 0, h = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (w < 1 || h < 1 || w > 4096 || h > 4096) return false;
  size->width = w;
  size->height = h;
  return true;
}

// The folder and the file name of a library path, split where DspJpgLib joins them again.
void split_path(const std::string &path, std::string *folder, std::string *name) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = path.substr(0, cut == 0 ? 1 : cut);
    *name = path.substr(cut + 1);
  }
}

// The client area of a window as rows of B, G, R bytes, top row first, 3 x width bytes a row,
// read the Windows way: BitBlt into a memory bitmap, GetDIBits into a 24-bit top-down DIB.
std::vector<unsigned char> window_bgr(HWND window, int width, int height) {
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ earlier = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(memory, earlier);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  size_t stride = static_cast<size_t>((width * 3 + 3) & ~3), row = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> dib(stride * static_cast<size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), dib.data(), &bi, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  std::vector<unsigned char> bgr(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) std::memcpy(bgr.data() + y * row, dib.data() + y * stride, row);
  return bgr;
}

#if defined(_WIN32)
// On Windows the platform's imaging component writes the PNG.
bool write_png(const std::string &path, int width, int height, const std::vector<unsigned char> &bgr,
               std::string *reason) {
  std::wstring wide(path.begin(), path.end());
  bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  IWICImagingFactory *factory = nullptr;
  IWICStream *stream = nullptr;
  IWICBitmapEncoder *encoder = nullptr;
  IWICBitmapFrameEncode *frame = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  UINT stride = static_cast<UINT>(width) * 3;
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void **>(&factory))) &&
            SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
            SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
            SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), stride, stride * static_cast<UINT>(height),
                                         const_cast<BYTE *>(bgr.data()))) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  if (frame != nullptr) frame->Release();
  if (encoder != nullptr) encoder->Release();
  if (stream != nullptr) stream->Release();
  if (factory != nullptr) factory->Release();
  if (com) CoUninitialize();
  if (!ok) *reason = "could not be written as a PNG";
  return ok;
}
#elif defined(CAPTOOL_HAVE_PNG)
bool write_png(const std::string &path, int width, int height, const std::vector<unsigned char> &bgr,
               std::string *reason) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *reason = "cannot be created";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports its errors by a long jump back here.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < height; ++y) png_write_row(png, bgr.data() + static_cast<size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) *reason = "could not be written";
  return ok;
}
#else
bool write_png(const std::string &, int, int, const std::vector<unsigned char> &, std::string *reason) {
  *reason = "this build of captool has no PNG writer (libpng was not found when it was built)";
  return false;
}
#endif

LRESULT CALLBACK pane_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND make_pane(const PaneSize &size) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = pane_proc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "CaptoolPane";
    return RegisterClassA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExA(0, "CaptoolPane", "", WS_POPUP | WS_VISIBLE, 0, 0, size.width, size.height, nullptr,
                         nullptr, nullptr, nullptr);
}

void pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace

int run_show(const Args &args) {
  const Command &self = command_named("show");
  PaneSize size;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pane-size") {
      if (i + 1 >= args.size() || !parse_size(args[i + 1], &size)) return usage_error(self, "--pane-size needs WxH, 1 to 4096 each");
      ++i;
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 3) return usage_error(self, "expected LIB N OUT.png");
  char *end = nullptr;
  unsigned long n = std::strtoul(plain[1].c_str(), &end, 10);
  if (plain[1].empty() || *end != '\0' || n == 0 || n > 0x7FFFFFFFul) return usage_error(self, "N must be a record number from 1");
  std::string folder, name;
  split_path(plain[0], &folder, &name);

  Dll_Start_Rtn();
  HWND pane0 = make_pane(size), pane1 = make_pane(size);
  HWND text = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  int rc = kExitOk;
  if (pane0 == nullptr || pane1 == nullptr || text == nullptr) {
    rc = failure("show", "the pane windows cannot be made (is there a display?)");
  } else if (JpgDispInit(pane0, pane1) != 1) {
    rc = failure("show", "the viewer cannot be initialised");
  } else {
    pump();
    if (DspJpgLib(0, folder.c_str(), name.c_str(), static_cast<int32_t>(n), text) != 1) {
      rc = failure(plain[0], "record " + plain[1] + " cannot be shown (no such record, or the library cannot be read)");
    } else {
      // A repaint goes the application's way: the pane's own procedure paints, the viewer's
      // posted redraw puts the picture back over it.
      InvalidateRect(pane0, nullptr, TRUE);
      UpdateWindow(pane0);
      pump();
      char stamp[64] = "";
      GetWindowTextA(text, stamp, sizeof stamp);
      std::string reason;
      if (!write_png(plain[2], size.width, size.height, window_bgr(pane0, size.width, size.height), &reason)) {
        rc = failure(plain[2], reason);
      } else {
        std::printf("%s: record %lu shown in a %dx%d pane, written to %s\ntime stamp: \"%s\"\n", plain[0].c_str(), n,
                    size.width, size.height, plain[2].c_str(), stamp);
      }
    }
    JpgDispEnd();
  }
  if (text != nullptr) DestroyWindow(text);
  if (pane1 != nullptr) DestroyWindow(pane1);
  if (pane0 != nullptr) DestroyWindow(pane0);
  Dll_End_Rtn();
  return rc;
}

}  // namespace captool
