// The served folder: which names are libraries the server may read, what each is (a camera's
// current library, one set aside, or any other .cap), its header facts for the listing, and the
// checker's verdict, worked out in the background.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caplib/format.h"

namespace serve {

enum class LibraryKind { kCurrent, kSetAside, kOther };

// What a name says: the kind, and the camera for current and set-aside libraries (-1 otherwise).
struct NameFacts {
  LibraryKind kind;
  int camera;
};
NameFacts classify_name(const std::string &name);

// True when name is a plain file name the server may serve: no folder part, no "..", not hidden,
// ends in ".cap", at most 255 bytes, and FOLDER/name is a regular file that is not a link.
bool servable_name(const std::string &folder, const std::string &name);

// The .cap files of the folder that servable_name accepts, sorted by name.
std::vector<std::string> library_names(const std::string &folder);

// One library as the listing shows it: from its name, its length and its header, the first and
// the last record's stamp (two record headers), nothing more.
struct Listing {
  std::string name;
  NameFacts facts;
  uint64_t size = 0;
  int64_t modified = 0;  // file time, for knowing when a verdict is stale
  bool has_header = false;
  bool header_agrees = false;
  CapLibHeader header{};
  std::string generation;
  std::string first_stamp, last_stamp;
};
Listing list_library(const std::string &folder, const std::string &name);

// The checker's word on a library.
struct Verdict {
  bool known = false;     // false while it is still being checked
  bool damaged = false;
  std::string text;       // "valid", "damaged: 2 problem(s)", ...
  std::string finding;    // the first finding in words, with its offset
  uint32_t records_whole = 0;
};

// Checks libraries on a thread of its own, one at a time, and remembers the verdict per name
// for the length and time the file had when it was checked.
struct Checker {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> queue;
  struct Entry {
    uint64_t size;
    int64_t modified;
    Verdict verdict;
    bool queued;
    std::chrono::steady_clock::time_point checked;
  };
  std::map<std::string, Entry> done;
  std::string folder;
  bool stopping = false;
  std::thread worker;
};
void checker_start(Checker *c, const std::string &folder);
void checker_stop(Checker *c);
// The verdict for the listing's present length and time; queues a check when there is none. A
// library that keeps changing (a camera's current one) is checked again at most every
// kRecheckSeconds; its last verdict stands meanwhile.
constexpr int kRecheckSeconds = 10;
Verdict checker_verdict(Checker *c, const Listing &l);

}  // namespace serve
