// Viewer-pane helpers shared by the subcommands that show records: a plain pane window, the
// message pump, a window's pixels read back the Windows way, and PNG output.
#include "pane_image.h"

#include <cstdio>
#include <cstring>

#include "cli.h"

#if defined(_WIN32)
#include <wincodec.h>
#elif defined(CAPTOOL_HAVE_PNG)
#include <png.h>
#endif

namespace captool {

// Splits the text at the first x, in either case, and puts both halves through parse_number with
// the same bounds. 320x240 gives 320 and 240; 320x fails on its empty second half, and 1x2x3
// because 2x3 is not a number. width and height are written during parsing, so they must outlive
// it, and they keep the caller's defaults when the option is absent.
CLI::Option *add_pane_size(CLI::App *app, int *width, int *height, int low, int high) {
  auto parts = [low, high](const std::string &text, int32_t *w, int32_t *h) {
    size_t x = text.find_first_of("xX");
    return x != std::string::npos && parse_number(text.substr(0, x), low, high, w) &&
           parse_number(text.substr(x + 1), low, high, h);
  };
  // Both lambdas handed to CLI11 hold parts by value, since they are called after this function
  // has returned.
  CLI::Option *opt = app->add_option_function<std::string>(
      "--pane-size",
      [width, height, parts](const std::string &text) {
        int32_t w = 0, h = 0;
        // Parsed into locals first, so that the caller's width and height change together or not
        // at all.
        if (parts(text, &w, &h)) {
          *width = w;
          *height = h;
        }
      },
      "the pane's size in pixels (default 320x240)");
  opt->check(CLI::Validator(
      [parts, low, high](std::string &text) {
        int32_t w = 0, h = 0;
        return parts(text, &w, &h) ? std::string()
                                   : "'" + text + "' is not WxH, each from " + std::to_string(low) + " to " +
                                         std::to_string(high);
      },
      "", "size"));
  opt->type_name("WxH");
  return opt;
}

// The client area of a window as rows of B, G, R bytes, top row first, 3 x width bytes a row,
// read the Windows way: BitBlt into a memory bitmap, GetDIBits into a 24-bit top-down DIB.
std::vector<unsigned char> window_bgr(HWND window, int width, int height) {
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ earlier = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  // The bitmap must be out of the memory context before GetDIBits reads it, and before it can be
  // deleted.
  SelectObject(memory, earlier);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // The negative height asks for the top row first; a positive one would deliver the picture
  // bottom row first.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  // Windows pads each DIB row to a multiple of 4 bytes. At width 321 a row has 963 bytes and the
  // stride is 964; at 320 both are 960.
  size_t stride = static_cast<size_t>((width * 3 + 3) & ~3), row = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> dib(stride * static_cast<size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), dib.data(), &bi, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  std::vector<unsigned char> bgr(row * static_cast<size_t>(height));
  // Copies row by row to drop the padding, because write_png steps through its input by exactly 3
  // x width.
  for (int y = 0; y < height; ++y) std::memcpy(bgr.data() + y * row, dib.data() + y * stride, row);
  return bgr;
}

#if defined(_WIN32)
// On Windows the platform's imaging component writes the PNG.
bool write_png(const std::string &path, int width, int height, const std::vector<unsigned char> &bgr,
               std::string *reason) {
  std::wstring wide(path.begin(), path.end());
  // Only a successful start of COM may be matched by CoUninitialize. If the thread already uses
  // COM in another mode this call fails, yet the factory can still be created.
  bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  IWICImagingFactory *factory = nullptr;
  IWICStream *stream = nullptr;
  IWICBitmapEncoder *encoder = nullptr;
  IWICBitmapFrameEncode *frame = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  UINT stride = static_cast<UINT>(width) * 3;
  // Each step needs the one before it, and the first failure skips the rest, leaving the pointers
  // not yet reached null for the releases below. SetPixelFormat may swap in another format, so it
  // is compared afterwards: the bytes are B, G, R and would be misread. The frame has to be
  // committed before the encoder.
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
  // Released in reverse order of creation, and all before COM is shut down.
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
  // Turns true only after the last libpng write call, so a jump back on an error finds it still
  // false.
  bool ok = false;
  // libpng reports its errors by a long jump back here.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Tells libpng that the rows hold B, G, R, which it reorders to the RGB declared above; it has
    // to be set before the first row is written.
    png_set_bgr(png);
    for (int y = 0; y < height; ++y) png_write_row(png, bgr.data() + static_cast<size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    ok = true;
  }
  // Reached after a jump as well as after success, so both structures and the file are released
  // either way.
  png_destroy_write_struct(&png, &info);
  // Closing writes out what is still buffered, so a full disk may show up only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) *reason = "could not be written";
  return ok;
}
#else
// Keeps the same signature, so callers build unchanged and get the reason at run time.
bool write_png(const std::string &, int, int, const std::vector<unsigned char> &, std::string *reason) {
  *reason = "this build of captool has no PNG writer (libpng was not found when it was built)";
  return false;
}
#endif

namespace {
// Leaves each message to Windows; the class's white brush fills the background.
LRESULT CALLBACK pane_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}
}  // namespace

HWND make_pane(int width, int height) {
  // The class is registered once per process, on the first call. A failure is remembered too, so
  // later calls return null without trying again.
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = pane_proc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "CaptoolPane";
    return RegisterClassA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  // A popup without a border has a client area of exactly width x height, the area that window_bgr
  // reads.
  return CreateWindowExA(0, "CaptoolPane", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                         nullptr, nullptr, nullptr);
}

// Handles what is waiting for any window of the calling thread and returns when the queue is
// empty, without blocking.
void pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace captool
