// captool append DIR CAMERA FILE.jpg... [--stamp TEXT] [--adjust LEVEL,RED,GREEN,BLUE] [--grid]:
// stores JPEG files as frames of a camera's current library the way the application does: each
// file is loaded into the camera's display slot (JpegFileSetMemory), adjusted or overlaid with
// the grid when asked, and stored by JpgSetLib (the file unchanged) or JpgWrtLib (the picture
// as changed), which set a library of another hour aside by themselves.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {
namespace {

struct AppendOptions {
  std::string dir;
  int32_t camera = 0;
  std::vector<std::string> files;
  std::string stamp;  // empty: each file's modification time
  bool adjust = false;
  int32_t level = 10, red = 10, green = 10, blue = 10;
  bool grid = false;
};

bool parse_adjust(const std::string &text, AppendOptions *o) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  if (parts.size() != 4) return false;
  int32_t *fields[4] = {&o->level, &o->red, &o->green, &o->blue};
  for (int i = 0; i < 4; ++i)
    if (!parse_number(parts[i], 0, 20, fields[i])) return false;
  return true;
}

// The file's modification time in the time-stamp form "YYYY/MM/DD hh:mm:ss", local time.
bool modification_stamp(const std::string &path, std::string *stamp) {
  std::error_code error;
  auto written = std::filesystem::last_write_time(path, error);
  if (error) return false;
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm *local = std::localtime(&t);
  if (local == nullptr) return false;
  char text[80];  // room for any int fields
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local->tm_year + 1900, local->tm_mon + 1,
                local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  *stamp = text;
  return true;
}

// Loads, changes and stores one file; prints what became of it. True when it was stored.
bool append_one(const AppendOptions &o, const std::string &file, const std::string &library) {
  JpegFileInfo info{};
  if (JpegFileSetMemory(o.camera, file.c_str(), &info) != 1) {
    failure(file, "cannot be opened");
    return false;
  }
  std::string stamp = o.stamp;
  if (stamp.empty() && !modification_stamp(file, &stamp)) {
    failure(file, "its modification time cannot be read");
    return false;
  }
  if (info.width == 0) {
    // Stored, it would be a record without picture bytes.
    failure(file, "does not decode as a JPEG picture that fits a slot; not stored");
    return false;
  }
  if (o.adjust) BitMapChange(o.camera, o.level, o.red, o.green, o.blue);
  if (o.grid) BitMapMeshSet(o.camera);
  bool changed = o.adjust || o.grid;
  int32_t result = changed ? JpgWrtLib(o.dir.c_str(), o.camera, stamp.c_str())
                           : JpgSetLib(o.dir.c_str(), o.camera, stamp.c_str());
  if (result != 1) {
    failure(file, std::string(changed ? "JpgWrtLib" : "JpgSetLib") +
                      " result 0: not stored (the library cannot be opened, created, set aside or written, or is "
                      "not a capture library)");
    return false;
  }
  std::printf("%s: %dx%d, stored %s as record %u of %s, time stamp \"%s\"\n", file.c_str(), info.width, info.height,
              changed ? "as changed (JpgWrtLib)" : "unchanged (JpgSetLib)", record_count(library), library.c_str(),
              stamp.c_str());
  return true;
}

int append(const AppendOptions &o) {
  const DWORD attributes = GetFileAttributesA(o.dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(o.dir, "no such folder");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(o.dir, "is not a folder");
  std::string library = join_path(o.dir, "CAPJPGLIB" + std::to_string(o.camera) + ".cap");
  Dll_Start_Rtn();
  BitDispInit(nullptr);
  size_t stored = 0;
  for (const std::string &file : o.files) stored += append_one(o, file, library) ? 1 : 0;
  Dll_End_Rtn();
  std::printf("%zu of %zu file(s) stored in %s\n", stored, o.files.size(), library.c_str());
  return stored == o.files.size() ? kExitOk : kExitFailure;
}

}  // namespace

Runner define_append(CLI::App *sub) {
  auto o = std::make_shared<AppendOptions>();
  sub->add_option("DIR", o->dir, "the folder of the camera libraries")->required()->type_name("");
  add_number(sub, "CAMERA", &o->camera, 0, 5, "the camera, 0 to 5")->required()->type_name("");
  sub->add_option("FILE.jpg", o->files, "the JPEG files to store")->required()->type_name("");
  sub->add_option("--stamp", o->stamp, "the time stamp of every record (default: each file's modification time)")
      ->check(CLI::Validator(
          [](std::string &text) {
            return !text.empty() && text.size() <= 19 ? std::string() : "the time stamp needs 1 to 19 characters";
          },
          "", "stamp"))
      ->type_name("TEXT");
  sub->add_option_function<std::string>(
         "--adjust", [o](const std::string &text) { o->adjust = parse_adjust(text, o.get()); },
         "brightness level and the red, green and blue gains, each 0 to 20 (10 changes nothing)")
      ->check(CLI::Validator(
          [](std::string &text) {
            AppendOptions scratch;
            return parse_adjust(text, &scratch) ? std::string() : "'" + text + "' is not LEVEL,RED,GREEN,BLUE, each 0 to 20";
          },
          "", "adjust"))
      ->type_name("LEVEL,RED,GREEN,BLUE");
  sub->add_flag("--grid", o->grid, "lay the grid over each picture");
  return [o] { return append(*o); };
}

}  // namespace captool
