// CapLibAdd with a source and a destination of any content. Input: a 4-byte little-endian source
// length, the source's bytes, then the destination's. Properties: the source never changes; for
// results 1 to 4 the destination does not either; a destination that verified before verifies
// after, holding its old records followed by a prefix of the source's.
#include <cstring>

#include "capsupport.h"
#include "caplib/format.h"
#include "caplib_fuzz_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  if (size < 4) return 0;
  size_t source_size = data[0] | data[1] << 8 | data[2] << 16 | static_cast<size_t>(data[3]) << 24;
  if (source_size > size - 4) source_size = size - 4;
  const Bytes source(data + 4, data + 4 + source_size), dest(data + 4 + source_size, data + size);
  std::string sp = put("source.cap", source.data(), source.size());
  std::string dp = put("dest.cap", dest.data(), dest.size());
  std::string folder = scratch().string();
  int32_t result = CapLibAdd(folder.c_str(), "source.cap", folder.c_str(), "dest.cap");
  Bytes after = get(dp);
  require(get(sp) == source, "source unchanged");
  require(result >= 0 && result <= 5, "result in range");
  if (result >= 1 && result <= 4) require(after == dest, "refusal leaves the destination");
  CapCheckSummary before_check = check_bytes(dest);
  if (before_check.has_header && before_check.problems == 0 && (result == 0 || result == 5)) {
    uint32_t broken = 0;
    CapCheckSummary s = check_bytes(after, &broken);
    require(s.has_header && broken == 0, "destination still keeps every invariant");
    auto old_recs = records(dest), src_recs = records(source), new_recs = records(after);
    require(new_recs.size() >= old_recs.size(), "no record lost");
    for (size_t i = 0; i < new_recs.size(); ++i) {
      const Bytes &want = i < old_recs.size() ? old_recs[i] : src_recs.at(i - old_recs.size());
      require(new_recs[i] == want, "old records, then the source's in order");
    }
    CapLibHeader h;
    CapHeaderParse(after.data(), after.size(), &h);
    require(h.end_offset <= after.size(), "end inside the file");
  }
  drop(sp);
  drop(dp);
  return 0;
}
