// CapEditOpen on a file of any content, then what a host does next: the record information, an
// extraction, a save, a deletion and a second save. Properties: the library never changes; every
// result is one the call can give; the index never counts more than its buffer holds; a save that
// returns 0 leaves a library that keeps every invariant, ends where its header says, and holds a
// prefix of the records that the input holds one after the other from offset 28.
#include <cstring>

#include "capsupport.h"
#include "caplib/format.h"
#include "caplib_fuzz_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The findings that the save answers for: the save carries the opened library's signature,
// creation fields and JPEG bytes over as they are, so those may be as odd as the input's.
void count_broken(void *ctx, const CapProblem &p) {
  if (p.kind != kCapBadSignature && p.kind != kCapBadCreation && p.kind != kCapNoJpegMarker) {
    ++*static_cast<uint32_t *>(ctx);
  }
}

// Saves the edit and checks the output; the saved records (empty when the save failed).
std::vector<Bytes> save_and_check(const std::string &folder, size_t skip_first, const std::vector<Bytes> &input) {
  using namespace caplib_fuzz;
  int32_t r = CapEditSave(folder.c_str(), "saved.cap");
  caplib_fuzz::require(r >= 0 && r <= 6 && r != 1, "save result in range");
  std::string path = (scratch() / "saved.cap").string();
  if (r != 0) {
    drop(path);
    return {};
  }
  Bytes saved = get(path);
  uint32_t broken = 0;
  CapCheckSummary s = CapCheck(caplib_fuzz::detail::read_bytes, &saved, static_cast<uint32_t>(saved.size()), count_broken, &broken);
  require(s.has_header && broken == 0 && s.trailing_bytes == 0, "saved library keeps every invariant");
  auto got = records(saved);
  require(got.empty() || got.size() + skip_first <= input.size(), "no record beyond the input's");
  for (size_t i = 0; i < got.size(); ++i) require(got[i] == input[i + skip_first], "the input's records in order");
  drop(path);
  return got;
}

// Extracts record n; *path is where the editor says it put the frame (the edit's own folder).
int32_t extract(int32_t n, std::string *path) {
  static HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (window != nullptr) SetWindowTextA(window, "");
  int32_t r = CapEditBmpDsp(n, window);
  char text[1100] = {};
  if (window != nullptr) GetWindowTextA(window, text, sizeof text);
  *path = text;
#ifndef _WIN32
  for (char &c : *path) c = c == '\\' ? '/' : c;  // the editor joins with backslashes
#endif
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  const Bytes input(data, data + size);
  std::string lib = put("lib.cap", data, size);
  std::string folder = scratch().string();
  int32_t opened = CapEditOpen(folder.c_str(), "lib.cap");
  require(opened >= 0 && opened <= 5, "open result in range");
  const int32_t count = CapEditGetInf();
  require(count >= 0 && count <= 87402, "index within its buffer");
  const auto whole = records(input);
  // The number field of each of those records.
  std::vector<uint32_t> numbers;
  for (size_t i = 0, at = kCapFirstOffset; i < whole.size(); at += kCapRecordHeaderSize + whole[i].size(), ++i)
    numbers.push_back(CapLoadU32(input.data() + at + kCapRecordNoAt));
  if (opened == 0) require(static_cast<size_t>(count) == whole.size(), "every record copied");
  for (int32_t p = 1; p <= count && p <= 64; ++p) {
    CapEditRecInfo info;
    require(CapEditGetRecInf(p, &info) == 0, "record information of a counted position");
  }
  for (int32_t n : {1, 2, count}) {
    std::string extracted;
    int32_t r = extract(n, &extracted);
    require(r >= 0 && r <= 6 && r != 1, "extraction result in range");
    // The editor extracts the first record whose number field is n, wherever it lies.
    if (r == 0 && opened == 0 && !extracted.empty()) {
      size_t at = 0;
      while (at < numbers.size() && numbers[at] != static_cast<uint32_t>(n)) ++at;
      require(at < numbers.size() && get(extracted) == whole.at(at), "record extracted");
    }
  }
  auto saved = save_and_check(folder, 0, whole);
  if (opened == 0) require(saved.size() == whole.size(), "an unedited save keeps every record");
  if (count > 0 && CapEditDelJpgRec(1) == 0) save_and_check(folder, 1, whole);
  require(get(lib) == input, "library unchanged");
  CapEditClose();
  drop(lib);
  return 0;
}
