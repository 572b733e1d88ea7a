// Shared pieces of the editor's tests: a fixture that starts the library and leaves the editor
// closed, BMP files made by the test, libraries written into a scratch folder under names no
// other test process uses, and the saved library read back as frames.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "caplib_fixtures.h"
#include "capsupport.h"
#include "test_support.h"

namespace edit_test {

using caplib_test::Bytes;

// A frame as the saved library must hold it: the 20 time-stamp bytes and the JPEG bytes.
struct ModelFrame {
  std::string stamp;  // exactly 20 bytes
  Bytes jpeg;
};

// The 20 bytes the hourly writer or the test's library maker stores for a label (NUL-padded),
// and those the editor stores for a text (blank-padded).
std::string NulPadded(const std::string &text);
std::string BlankPadded(const std::string &text);

// A 24-bit BMP file image of a small photographic picture, different for each seed.
Bytes SmallBmp(int width, int height, uint32_t seed);
// The JPEG the editor must store for that BMP (the codec at the editor's setting).
Bytes JpegOfBmp(const Bytes &bmp);

// A library file name unique to this process and call: "<stem>_<pid>_<n>.cap".
std::string UniqueName(const std::string &stem);

// The name of the newest "CapEdit-" folder in the temporary folder: the open edit's own (the
// editor's tests take turns over the temporary folder); empty when there is none.
std::string EditFolderName();

// The names in a folder, sorted; empty when it cannot be read. A failed save leaves none of
// its own behind.
std::vector<std::string> NamesIn(const std::string &folder);

// The frames of a library file, read as the readers read them.
std::vector<ModelFrame> FramesOf(const Bytes &library);

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the library under a unique name into the scratch folder and opens it for editing;
  // returns CapEditOpen's result. name_ holds the file name.
  int32_t OpenLibrary(const Bytes &library);
  int32_t OpenFrames(const std::vector<caplib_test::Frame> &frames) { return OpenLibrary(caplib_test::BuildLibrary(frames)); }
  // Writes a BMP into the scratch folder; returns its path.
  std::string WriteBmp(const Bytes &bmp);
  // Saves under a new unique name into the scratch folder; the saved file's bytes (empty when
  // CapEditSave did not return 0, with *result set when given).
  Bytes Save(int32_t *result = nullptr);
  // The temporary folder as the platform reports it (ending in its separator); the open edit's
  // own folder inside it (ending in the platform's separator; empty when there is none), and as
  // the editor joins it (ending in a backslash); the working copy.
  std::string TempFolder() const;
  std::string EditFolder() const;
  std::string EditorTempFolder() const;
  std::string WorkPath() const { return EditFolder() + name_; }

  test_support::ScratchDir dir_;
  std::string name_;
  int bmp_count_ = 0;
};

}  // namespace edit_test
