// The AVI reader on a file of any content: the tree's chunks lie within the file and within
// what holds them, and the facts come only with a whole header.
#include <functional>

#include "caplib_fuzz_files.h"
#include "video/avi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  const std::string path = put("video.avi", data, size);
  const std::vector<capavi::Chunk> top = capavi::ReadTree(path);
  std::function<void(const std::vector<capavi::Chunk> &, uint64_t, uint64_t)> within =
      [&](const std::vector<capavi::Chunk> &level, uint64_t from, uint64_t to) {
        for (const capavi::Chunk &c : level) {
          require(c.data >= from + 8 && c.data + c.size <= to, "a chunk lies within what holds it");
          if (!c.children.empty()) within(c.children, c.data + 4, c.data + c.size);
        }
      };
  within(top, 0, size);
  const capavi::VideoFacts f = capavi::ReadVideoFacts(path);
  require(!f.ok || (size >= 12 && data[8] == 'A' && data[9] == 'V' && data[10] == 'I'), "facts only of an AVI");
  const bool whole = capavi::VideoIsWhole(path, f.frames);
  require(!whole || (f.ok && top[0].tag == "RIFF" && top[0].type == "AVI "), "only an AVI is whole");
  drop(path);
  return 0;
}
