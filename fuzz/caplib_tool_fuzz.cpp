// captool verify and repair on a file of any content: the checker's findings, then a repair into
// a new file, which must verify clean (no problem, no trailing bytes) and hold the whole records.
#include "caplib/format.h"
#include "caplib/repair.h"
#include "caplib_fuzz_files.h"
#include "libtool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  std::string in = put("damaged.cap", data, size);
  std::string out = (scratch() / "repaired.cap").string();
  drop(out);
  std::FILE *sink = std::tmpfile();
  captool::LibFile lib = captool::open_library(in);
  require(lib.ok, "input opens");
  captool::check_library(lib, sink, "");
  captool::close_library(&lib);
  CapRepairRun run;
  if (CapRepairFile(in.c_str(), out.c_str(), false, false, &run) == kCapRepaired) {
    auto bytes = get(out);
    uint32_t broken = 0;
    CapCheckSummary s = check_bytes(bytes, &broken);
    CapLibHeader h{};
    CapHeaderParse(bytes.data(), bytes.size(), &h);
    require(s.has_header && broken == 0, "repair keeps every invariant");
    require(h.end_offset == bytes.size() && s.trailing_bytes == 0, "repair ends at its end_offset");
    require(s.records_walked == h.record_count, "every record of the repair whole");
    require(h.record_count == run.found.records.size(), "every record found is kept");
  }
  if (sink != nullptr) std::fclose(sink);
  drop(in);
  drop(out);
  return 0;
}
