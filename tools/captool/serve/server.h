// captool serve: the HTTP side. One state record for the server: the folder it serves, the
// index of each library it has browsed, the checker, the thumbnails and the exports.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "exports.h"
#include "folder.h"
#include "lib_read.h"
#include "pictures.h"

namespace httplib {
class Server;
}

namespace serve {

struct ServeState {
  std::string folder;   // absolute, as given
  std::string out_dir;  // exports go here, never into folder
  std::mutex lock;      // guards indexes
  std::map<std::string, std::shared_ptr<LibraryIndex>> indexes;
  Checker checker;
  ThumbCache thumbs;
  Exports exports;
};

// Starts the checker and the export worker and sets up every route on server.
void serve_setup(ServeState *s, httplib::Server *server, const std::string &folder, const std::string &out_dir);
// Stops the workers (after server.listen has returned).
void serve_teardown(ServeState *s);

// The page's files, built into captool: name ("index.html", ...), bytes and type.
struct WebAsset {
  const char *name;
  const unsigned char *bytes;
  unsigned long size;
};
extern const WebAsset kWebAssets[];
extern const unsigned long kWebAssetsCount;

// Bounds on what one request may ask for.
constexpr uint32_t kMaxRecordsPerRequest = 2000;
constexpr size_t kMaxRequestBody = 16 * 1024;

}  // namespace serve
