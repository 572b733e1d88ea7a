#include "edit_fixtures.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "capedit/edit_state.h"
#include "capjpeg.h"
#include "test_images.h"
#include "win.h"

namespace edit_test {

std::string NulPadded(const std::string &text) {
  std::string s = text.substr(0, 20);
  s.resize(20, '\0');
  return s;
}

std::string BlankPadded(const std::string &text) {
  std::string s = text.substr(0, 20);
  s.resize(20, ' ');
  return s;
}

Bytes SmallBmp(int width, int height, uint32_t seed) {
  return test_images::make_bmp(test_images::photo(width, height, seed));
}

Bytes JpegOfBmp(const Bytes &bmp) {
  Bytes out(1000000);
  int32_t n = JpegEncodeBounded(20, bmp.data(), static_cast<int32_t>(bmp.size()), out.data(),
                                static_cast<int32_t>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string UniqueName(const std::string &stem) {
  static int n = 0;
  return stem + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n) + ".cap";
}

std::vector<ModelFrame> FramesOf(const Bytes &library) {
  std::vector<ModelFrame> frames;
  for (const auto &r : caplib_test::StoredRecords(library)) {
    frames.push_back(ModelFrame{caplib_test::Stamp20(r.header), r.jpeg});
  }
  return frames;
}

void EditTest::SetUp() {
  CapEditClose();
  Dll_Start_Rtn();
}

void EditTest::TearDown() {
  CapEditClose();
  Dll_End_Rtn();
}

int32_t EditTest::OpenLibrary(const Bytes &library) {
  name_ = UniqueName("edit");
  EXPECT_TRUE(test_support::write_file(dir_.file(name_), library));
  return CapEditOpen(dir_.path().c_str(), name_.c_str());
}

std::string EditTest::WriteBmp(const Bytes &bmp) {
  std::string path = dir_.file("picture" + std::to_string(++bmp_count_) + ".bmp");
  EXPECT_TRUE(test_support::write_file(path, bmp));
  return path;
}

Bytes EditTest::Save(int32_t *result) {
  std::string out = UniqueName("saved");
  int32_t r = CapEditSave(dir_.path().c_str(), out.c_str());
  if (result != nullptr) *result = r;
  if (r != 0) return {};
  return test_support::read_file(dir_.file(out));
}

std::string EditTest::TempFolder() const {
  char temp[1024];
  DWORD n = GetTempPathA(sizeof temp, temp);
  return std::string(temp, n);
}

// The open edit's own folder (its last path component), as the editor keeps it; a look at the
// temporary folder could find another process's edit folder there.
std::string EditFolderName() {
  const std::string folder = edit_state.folder;
  const size_t cut = folder.find_last_of("\\/");
  return cut == std::string::npos ? folder : folder.substr(cut + 1);
}

std::vector<std::string> NamesIn(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string EditTest::EditFolder() const {
  std::string name = EditFolderName();
  if (name.empty()) return "";
#ifdef _WIN32
  return TempFolder() + name + "\\";
#else
  return TempFolder() + name + "/";
#endif
}

std::string EditTest::EditorTempFolder() const {
  std::string folder = TempFolder();
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder + EditFolderName() + "\\";
}

}  // namespace edit_test
