// Writes the seed corpora of the codec's fuzz targets into <folder>/<target>/: small BMP file
// images in every accepted layout, and small JPEGs of several kinds (the codec's own, and from
// libjpeg-turbo directly: greyscale, 4:4:4, 4:2:2, 4:4:0, 4:1:1, progressive).
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "seed_files.h"
#include "test_images.h"

namespace fs = std::filesystem;
using test_images::Bytes;

namespace {

bool write_seed(const fs::path &folder, const std::string &name, const Bytes &bytes) {
  return fuzz_seeds::write(folder / name, bytes);
}

// The JPEG behind the decode target's first byte: 0 asks for a roomy output buffer.
Bytes decode_input(const Bytes &jpeg) {
  Bytes input{0};
  input.insert(input.end(), jpeg.begin(), jpeg.end());
  return input;
}

Bytes turbo_jpeg(const test_images::Picture &p, int subsampling, int flags) {
  tjhandle handle = tjInitCompress();
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  Bytes jpeg;
  if (tjCompress2(handle, p.bgr.data(), p.width, 0, p.height, TJPF_BGR, &buffer, &size, subsampling, 75, flags) == 0)
    jpeg.assign(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return jpeg;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path root;
  if (!fuzz_seeds::corpus_folder(argc, argv, &root)) return 2;
  const fs::path decode = root / "fuzz_jpeg_decode", encode = root / "fuzz_bmp_encode";
  fs::create_directories(decode);
  fs::create_directories(encode);
  bool ok = true;

  const test_images::Picture small = test_images::photo(16, 12, 1);
  const test_images::Picture odd = test_images::photo(33, 7, 2);
  for (int setting : {0, 40, 90}) ok &= write_seed(decode, "codec_q" + std::to_string(setting), decode_input(test_images::jpeg_of(small, setting)));
  ok &= write_seed(decode, "codec_odd", decode_input(test_images::jpeg_of(odd, 40)));
  const struct {
    const char *name;
    int subsampling;
    int flags;
  } kinds[] = {{"grey", TJSAMP_GRAY, 0},     {"444", TJSAMP_444, 0}, {"422", TJSAMP_422, 0},
               {"440", TJSAMP_440, 0},       {"411", TJSAMP_411, 0}, {"progressive", TJSAMP_420, TJFLAG_PROGRESSIVE}};
  for (const auto &k : kinds) ok &= write_seed(decode, std::string("turbo_") + k.name, decode_input(turbo_jpeg(odd, k.subsampling, k.flags)));
  // A capacity chosen by the input (0xC0, then 16 x 64 bytes): too small for the picture.
  Bytes tight{0xC0, 16, 0};
  const Bytes jpeg = test_images::jpeg_of(small, 40);
  tight.insert(tight.end(), jpeg.begin(), jpeg.end());
  ok &= write_seed(decode, "codec_tight", tight);

  const test_images::Picture poster = test_images::posterised(test_images::photo(9, 7, 3));
  const struct {
    const char *name;
    test_images::BmpLayout layout;
  } layouts[] = {{"bmp24_bottom_up", {24, false}},
                 {"bmp24_top_down", {24, true}},
                 {"bmp32", {32, false}},
                 {"bmp8_256", {8, false, 40, 0}},
                 {"bmp8_252", {8, true, 40, test_images::kPaletteSize}},
                 {"bmp24_v4_header", {24, false, 108}}};
  for (const auto &l : layouts) ok &= write_seed(encode, l.name, test_images::make_bmp(poster, l.layout));
  return ok ? 0 : 1;
}
