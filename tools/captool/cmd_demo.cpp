// captool demo: the library end to end. For now: start, one synthetic frame through the codec
// and back, stop.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "capjpeg.h"
#include "capsupport.h"
#include "cli.h"
#include "synthetic.h"

namespace captool {
namespace {

bool save(const std::filesystem::path &path, const uint8_t *bytes, size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(count));
  return static_cast<bool>(out);
}

// Peak signal-to-noise ratio of the decoded pixels against the original, both BMP images of
// the same size with pixels at offset 54.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t pixel_bytes) {
  double sum = 0;
  for (size_t i = 0; i < pixel_bytes; ++i) {
    double d = static_cast<double>(a[54 + i]) - b[54 + i];
    sum += d * d;
  }
  double mse = sum / static_cast<double>(pixel_bytes);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

int run_demo(const Args &args) {
  const Command &self = commands()[0];
  if (args.size() > 1) return usage_error(self, "too many arguments");
  const std::filesystem::path dir = args.empty() ? "capdemo" : args[0];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return failure(dir.string(), "cannot create the folder: " + ec.message());

  const auto t0 = std::chrono::steady_clock::now();
  int rc = Dll_Start_Rtn();
  std::printf("library started (Dll_Start_Rtn = %d)\n", rc);
  if (rc != 0) return failure("Dll_Start_Rtn", "the library was already started");

  const int width = 640, height = 480;
  std::vector<uint8_t> bmp = synthetic_frame_bmp(width, height, 0, 1);
  std::vector<uint8_t> jpeg(1000000);
  const int32_t jpeg_size = JpegEncodeBounded(40, bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data(),
                                              static_cast<int32_t>(jpeg.size()));
  std::vector<uint8_t> decoded(1500000);
  const int32_t bmp_size = jpeg_size > 0 ? JpegDecodeBounded(jpeg.data(), jpeg_size, decoded.data(),
                                                             static_cast<int32_t>(decoded.size()))
                                         : 0;
  int result = kExitOk;
  if (jpeg_size <= 0) {
    result = failure("codec", "the synthetic frame did not encode");
  } else if (bmp_size != static_cast<int32_t>(bmp.size())) {
    result = failure("codec", "the encoded frame did not decode back to a " + std::to_string(width) + " x " +
                                  std::to_string(height) + " picture");
  } else {
    std::printf("synthetic %dx%d frame: %zu BMP bytes -> %d JPEG bytes (setting 40) -> %d BMP bytes, PSNR %.1f dB\n",
                width, height, bmp.size(), jpeg_size, bmp_size, psnr(bmp, decoded, bmp.size() - 54));
    const auto original = dir / "demo-frame.bmp", encoded = dir / "demo-frame.jpg", back = dir / "demo-decoded.bmp";
    if (!save(original, bmp.data(), bmp.size()) || !save(encoded, jpeg.data(), static_cast<size_t>(jpeg_size)) ||
        !save(back, decoded.data(), static_cast<size_t>(bmp_size))) {
      result = failure(dir.string(), "cannot write the demonstration files");
    } else {
      std::printf("wrote %s, %s, %s\n", original.string().c_str(), encoded.string().c_str(), back.string().c_str());
    }
  }

  rc = Dll_End_Rtn();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("library stopped (Dll_End_Rtn = %d) after %.1f ms\n", rc, ms);
  return result;
}

}  // namespace captool
