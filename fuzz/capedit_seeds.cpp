// Writes the seed corpora of the editor's fuzz targets into <folder>/<target>/: libraries made by
// the hourly writer and by the editor's own save (empty, three records, cut short, with bytes
// after its end), and small BMP file images in the layouts the encoder takes.
#include <cstdio>
#include <filesystem>

#include "capsupport.h"
#include "caplib/hourly.h"
#include "caplib_fuzz_files.h"
#include "seed_files.h"
#include "test_images.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

int main(int argc, char **argv) {
  fs::path root;
  if (!fuzz_seeds::corpus_folder(argc, argv, &root)) return 2;
  const fs::path open_dir = root / "fuzz_capedit_open", bmp_dir = root / "fuzz_capedit_bmp";
  fs::create_directories(open_dir);
  fs::create_directories(bmp_dir);
  const fs::path work = caplib_fuzz::scratch() / "seeds";
  fs::remove_all(work);
  fs::create_directories(work);
  Dll_Start_Rtn();
  bool ok = true;

  const test_images::Picture picture = test_images::photo(12, 10, 3);
  const Bytes bmp24 = test_images::make_bmp(picture);
  ok &= fuzz_seeds::write(bmp_dir / "rgb24", bmp24);
  ok &= fuzz_seeds::write(bmp_dir / "rgb24_top_down", test_images::make_bmp(picture, {24, true}));
  ok &= fuzz_seeds::write(bmp_dir / "rgb32", test_images::make_bmp(picture, {32}));
  ok &= fuzz_seeds::write(bmp_dir / "pal8", test_images::make_bmp(test_images::posterised(picture), {8}));

  std::string folder = work.string();
  for (uint32_t i = 1; i <= 3; ++i) {
    Bytes jpeg = test_images::jpeg_of(test_images::photo(8, 8, i), 20);
    JpgLibAppend(folder.c_str(), 0, "2024/07/03 10:15:00", jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  }
  const Bytes three = caplib_fuzz::get((work / "CAPJPGLIB0.cap").string());
  ok &= three.size() > 100 && fuzz_seeds::write(open_dir / "hourly3", three);
  ok &= fuzz_seeds::write(open_dir / "cut", Bytes(three.begin(), three.end() - 30));
  Bytes trailing = three;
  trailing.insert(trailing.end(), three.begin() + 28, three.begin() + 60);
  ok &= fuzz_seeds::write(open_dir / "trailing", trailing);
  // An edited library as the editor saves it: a picture inserted and a time stamp set.
  ok &= fuzz_seeds::write(work / "p.bmp", bmp24);
  if (CapEditOpen(folder.c_str(), "CAPJPGLIB0.cap") == 0) {
    CapEditAddJpgRec(1, (work / "p.bmp").string().c_str(), 0);
    CapEditSetDateInf(2, "2025/01/02 03:04:05");
    CapEditDelJpgRec(4);
    CapEditSave(folder.c_str(), "edited.cap");
    CapEditAddJpgRec(0, (work / "p.bmp").string().c_str(), 3);
    CapEditDelJpgRec(1);
    CapEditSave(folder.c_str(), "empty.cap");
  }
  CapEditClose();
  for (const char *name : {"edited.cap", "empty.cap"}) {
    Bytes b = caplib_fuzz::get((work / name).string());
    ok &= !b.empty() && fuzz_seeds::write(open_dir / name, b);
  }
  Dll_End_Rtn();
  fs::remove_all(caplib_fuzz::scratch());
  if (!ok) std::fprintf(stderr, "editor seeds: a seed could not be made or written\n");
  return ok ? 0 : 1;
}
