// What the seed makers share: the corpus folder from the command line and one seed file written.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fuzz_seeds {

// The corpus folder, the one argument; false (after printing the usage) when there is not
// exactly one.
inline bool corpus_folder(int argc, char **argv, std::filesystem::path *root) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return false;
  }
  *root = argv[1];
  return true;
}

// Writes one seed file, replacing what is there; false when it was not written whole.
inline bool write(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace fuzz_seeds
