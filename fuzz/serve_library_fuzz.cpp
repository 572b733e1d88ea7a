// captool serve's reading of a library of any content, as a camera folder may hold: the listing
// (header, first and last stamp), the record index and the frames read through it. Every record
// indexed lies whole inside the file, and a frame read is exactly the bytes behind its header.
#include <cstring>

#include "caplib_fuzz_files.h"
#include "serve/folder.h"
#include "serve/lib_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  std::string path = put("CAPJPGLIB0.cap", data, size);
  const std::string folder = scratch().string();
  serve::Listing l = serve::list_library(folder, "CAPJPGLIB0.cap");
  require(l.size == size, "the listing's size is the file's");
  serve::LibraryIndex index;
  index.path = path;
  serve::refresh_index(&index);
  for (const serve::RecordEntry &e : index.records)
    require(uint64_t{e.offset} + kCapRecordHeaderSize + e.jpeg_size <= size, "indexed records lie whole");
  const uint32_t n = static_cast<uint32_t>(index.records.size());
  for (uint32_t position : {1u, n / 2 + 1, n, n + 1}) {
    std::string jpeg;
    serve::RecordEntry e;
    serve::FrameResult r = serve::read_frame(&index, index.generation, position, &jpeg, &e);
    if (r == serve::FrameResult::kOk) {
      require(position >= 1 && position <= n, "only indexed records are read");
      require(jpeg.size() == e.jpeg_size &&
                  std::memcmp(jpeg.data(), data + e.offset + kCapRecordHeaderSize, jpeg.size()) == 0,
              "a frame is the bytes behind its header");
    }
  }
  // Names and stamps from outside: any text.
  std::string text(reinterpret_cast<const char *>(data), std::min<size_t>(size, 64));
  serve::classify_name(text);
  serve::stamp_seconds(text.c_str());
  drop(path);
  return 0;
}
