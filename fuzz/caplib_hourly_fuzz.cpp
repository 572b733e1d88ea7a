// JpgLibAppend with a current library of any content, the clock in the library's own creation
// hour or in another. Properties: a refused frame (0) leaves the folder exactly as it was; a
// stored frame (1) is the last counted record of the current library, and the file that was
// there is either set aside byte for byte or was appended to, keeping every record it counted;
// nothing else appears.
#include <cstring>
#include <filesystem>

#include "caplib/format.h"
#include "caplib/hourly.h"
#include "caplib_fuzz_files.h"
#include "capwin_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const Bytes kFrame = [] {
  Bytes f(300, 0x5C);
  f[0] = 0xFF, f[1] = 0xD8, f[298] = 0xFF, f[299] = 0xD9;
  return f;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  const fs::path folder = scratch() / "hourly";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const Bytes input(data, data + size);
  const std::string current = (folder / "CAPJPGLIB0.cap").string();
  {
    std::ofstream out(current, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  // An odd last byte puts the clock in the hour the header names; otherwise in one it never does.
  CapLibHeader h{};
  bool has_header = CapHeaderParse(data, size, &h);
  SYSTEMTIME now = {2031, 2, 0, 3, 4, 5, 0, 0};
  if (has_header && (data[size - 1] & 1)) {
    now.wYear = h.created_year, now.wMonth = h.created_month, now.wDay = h.created_day;
    now.wHour = h.created_hour, now.wMinute = 59;
  }
  capwin_test_set_clock(&now, 0);
  int32_t result = JpgLibAppend(folder.string().c_str(), 0, "fuzz", kFrame.data(), static_cast<uint32_t>(kFrame.size()));
  capwin_test_set_clock(nullptr, 0);

  std::vector<std::string> others;
  for (const auto &entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "CAPJPGLIB0.cap") others.push_back(entry.path().string());
  }
  const Bytes after = get(current);
  require(result == 0 || result == 1, "result 0 or 1");
  if (result == 0) {
    require(after == input && others.empty(), "a refused frame changes nothing");
  } else {
    require(others.size() <= 1, "at most one library set aside");
    // What the frame went into: a new library, or the old one when it keeps every invariant
    // (a writer appends at end_offset, so a header that lies about its records is not ours to
    // judge here).
    uint32_t broken_before = 0;
    CapCheckSummary before = check_bytes(input, &broken_before);
    bool input_sound = size == 0 || (before.has_header && broken_before == 0);
    uint32_t broken = 0;
    CapCheckSummary s = check_bytes(after, &broken);
    auto recs = records(after);
    if (others.size() == 1) {
      require(get(others[0]) == input, "set aside byte for byte");
      require(recs.size() == 1 && recs[0] == kFrame && s.problems == 0 && s.trailing_bytes == 0,
              "a new library with the frame alone");
    } else if (input_sound) {
      auto old_recs = records(input);
      require(recs.size() == old_recs.size() + 1 && recs.back() == kFrame, "appended once, last");
      for (size_t i = 0; i < old_recs.size(); ++i) require(recs[i] == old_recs[i], "every counted record kept");
      require(broken == 0, "still keeps every invariant");
    }
  }
  return 0;
}
