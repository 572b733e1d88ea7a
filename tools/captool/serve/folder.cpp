/*
 * Decides which names in the folder may be read, tells their kind from their spelling, gathers
 * header facts, and checks whole libraries on a worker thread. A Listing from list_library goes to
 * checker_verdict, which answers from the checker's map and queues the name when the file's length
 * or time no longer matches. checker_loop takes the name off, checks the file without holding the
 * lock and stores the result for the next call. The lock guards the queue, the map and the stop
 * flag. checker_start comes first, and checker_stop must run before the Checker goes away.
 */
#include "folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "lib_read.h"

namespace fs = std::filesystem;

namespace serve {

namespace {

// A range past the end is simply false, so callers can test fixed positions in short names. A
// count of 0 is true, so callers that need a digit must check for one.
bool digits(const std::string &s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A camera number as the writer writes it ("%01d"): an optional minus and at least one digit,
// from `from` up to `end`.
bool camera_number(const std::string &s, size_t from, size_t end, int *camera) {
  size_t i = from;
  if (i < end && s[i] == '-') ++i;
  // At most nine digits, which keeps std::stoi within the range of an int.
  if (i >= end || end - i > 9 || !digits(s, i, end - i)) return false;
  *camera = std::stoi(s.substr(from, end - from));
  return true;
}

// Ignores case, unlike classify_name: "CAPJPGLIB1.CAP" can be served but counts as kOther.
bool ends_with_cap(const std::string &name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".cap";
}

// Clock ticks, useful only for comparing with another result of this function; 0 when the time
// cannot be read.
int64_t file_time(const fs::path &p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  return ec ? 0 : static_cast<int64_t>(t.time_since_epoch().count());
}

}  // namespace

NameFacts classify_name(const std::string &name) {
  const std::string cur = "CAPJPGLIB", sav = "CAPSAV", ext = ".cap";
  int camera = -1;
  if (name.size() > cur.size() + ext.size() && name.compare(0, cur.size(), cur) == 0 &&
      name.compare(name.size() - ext.size(), ext.size(), ext) == 0 &&
      camera_number(name, cur.size(), name.size() - ext.size(), &camera)) {
    return {LibraryKind::kCurrent, camera};
  }
  // CAPSAV<camera>_YYYYMMDD_hhmm.cap, or with -<n> before .cap when that name was taken already.
  if (name.size() > sav.size() + ext.size() && name.compare(0, sav.size(), sav) == 0 &&
      name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
    // In CAPSAV1_20240105_0930.cap the underscore is at 7, the date at 8, the second underscore at
    // 16 and the time at 17, so after is 21, where the stem ends. With -2 before .cap, the stem
    // ends at 23 and the digit at 22 is tested.
    size_t us = name.find('_', sav.size());
    size_t stem_end = name.size() - ext.size();
    if (us != std::string::npos && camera_number(name, sav.size(), us, &camera) && digits(name, us + 1, 8) &&
        us + 9 < stem_end && name[us + 9] == '_' && digits(name, us + 10, 4)) {
      size_t after = us + 14;
      if (after == stem_end) return {LibraryKind::kSetAside, camera};
      if (name[after] == '-' && after + 1 < stem_end && digits(name, after + 1, stem_end - after - 1))
        return {LibraryKind::kSetAside, camera};
    }
  }
  return {LibraryKind::kOther, -1};
}

bool servable_name(const std::string &folder, const std::string &name) {
  if (name.empty() || name.size() > 255 || name[0] == '.' || !ends_with_cap(name)) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  std::error_code ec;
  // symlink_status looks at the link itself and not at its target, so a link is not a regular file
  // here.
  fs::file_status st = fs::symlink_status(fs::path(folder) / name, ec);
  return !ec && fs::is_regular_file(st);
}

std::vector<std::string> library_names(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors end the loop instead of throwing: an unreadable folder gives an empty list, and a
  // failure midway keeps the names found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (servable_name(folder, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Empty when the record header cannot be read whole or parsed.
std::string stamp_at(PlainFile *f, uint32_t offset) {
  uint8_t bytes[kCapRecordHeaderSize];
  CapRecordHeader r;
  if (plain_read_at(f, offset, bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize ||
      !CapRecordParse(bytes, sizeof bytes, &r))
    return "";
  char text[kCapTimeStampSize + 1];
  CapTimeStampText(r.time_stamp, text);
  return text;
}

}  // namespace

// Has no failure result: a file that cannot be opened still gives its name, kind and time, with
// size 0 and no header.
Listing list_library(const std::string &folder, const std::string &name) {
  Listing l;
  l.name = name;
  l.facts = classify_name(name);
  fs::path p = fs::path(folder) / name;
  l.modified = file_time(p);
  PlainFile f;
  if (!plain_open(p.string(), &f)) return l;
  l.size = f.size;
  l.header_agrees = read_consistent_header(&f, &l.header, &l.has_header);
  if (l.has_header) {
    l.generation = generation_of(l.header);
    if (l.header.record_count > 0 && f.size >= kCapFirstOffset + kCapRecordHeaderSize) {
      l.first_stamp = stamp_at(&f, kCapFirstOffset);
      // last_offset comes from the header, so it is followed only when the header agrees with the
      // file; the first record's place is fixed.
      if (l.header_agrees) l.last_stamp = stamp_at(&f, l.header.last_offset);
    }
  }
  plain_close(&f);
  return l;
}

namespace {

struct FirstFinding {
  std::string text;
  bool seen = false;
};

void keep_first(void *ctx, const CapProblem &p) {
  auto *first = static_cast<FirstFinding *>(ctx);
  // Trailing bytes are passed over because check_one reports them separately, as recoverable and
  // not as damage.
  if (first->seen || p.kind == kCapTrailingBytes) return;
  char text[256];
  CapProblemText(p, text, sizeof text);
  first->text = "offset " + std::to_string(p.offset) + ": " + text;
  first->seen = true;
}

// The verdict is known even when the file cannot be opened. A missing header outranks problems,
// and problems outrank trailing bytes, which alone do not count as damage.
Verdict check_one(const std::string &path) {
  Verdict v;
  v.known = true;
  PlainFile f;
  if (!plain_open(path, &f)) {
    v.damaged = true;
    v.text = "cannot be read";
    return v;
  }
  FirstFinding first;
  // CapCheck takes 32-bit offsets, so the length is capped before it is narrowed.
  uint32_t size = f.size > kCapMaxFileSize ? kCapMaxFileSize : static_cast<uint32_t>(f.size);
  CapCheckSummary s = CapCheck(plain_cap_read_at, &f, size, keep_first, &first);
  plain_close(&f);
  v.records_whole = s.records_walked;
  v.finding = first.text;
  if (!s.has_header) {
    v.damaged = true;
    v.text = "damaged: no library header";
  } else if (s.problems > 0) {
    v.damaged = true;
    v.text = "damaged: " + std::to_string(s.problems) + " problem(s)";
  } else if (s.trailing_bytes > 0) {
    v.text = "valid, with " + std::to_string(s.trailing_bytes) + " bytes after end_offset (recoverable)";
  } else {
    v.text = "valid";
  }
  return v;
}

void checker_loop(Checker *c) {
  std::unique_lock<std::mutex> hold(c->lock);
  for (;;) {
    c->wake.wait(hold, [c] { return c->stopping || !c->queue.empty(); });
    if (c->stopping) return;
    std::string name = c->queue.front();
    c->queue.pop_front();
    hold.unlock();
    fs::path p = fs::path(c->folder) / name;
    std::error_code ec;
    // Length and time are taken before the check, so a file that changes during it no longer
    // matches its entry and is checked again.
    uint64_t size = fs::file_size(p, ec);
    int64_t modified = file_time(p);
    // Asked again here because the file may have been replaced or removed while its name waited in
    // the queue.
    Verdict v = servable_name(c->folder, name) ? check_one(p.string()) : Verdict{true, true, "cannot be read", "", 0};
    hold.lock();
    // Replaces the whole entry, which also clears queued and starts the recheck interval.
    c->done[name] = Checker::Entry{ec ? 0 : size, modified, v, false, std::chrono::steady_clock::now()};
  }
}

}  // namespace

void checker_start(Checker *c, const std::string &folder) {
  c->folder = folder;
  c->worker = std::thread(checker_loop, c);
}

// Waits for a check in progress to finish; names still queued are dropped.
void checker_stop(Checker *c) {
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->stopping = true;
  }
  c->wake.notify_all();
  if (c->worker.joinable()) c->worker.join();
}

Verdict checker_verdict(Checker *c, const Listing &l) {
  std::lock_guard<std::mutex> hold(c->lock);
  auto it = c->done.find(l.name);
  if (it != c->done.end() && it->second.size == l.size && it->second.modified == l.modified) return it->second.verdict;
  Verdict stale;
  if (it != c->done.end()) {
    // A live library grows all the time: its last verdict stands, marked, until the next check.
    stale = it->second.verdict;
    // A name already queued is not queued twice. One checked less than kRecheckSeconds ago is not
    // queued now either, so a later call has to ask for it.
    if (it->second.queued ||
        std::chrono::steady_clock::now() - it->second.checked < std::chrono::seconds(kRecheckSeconds))
      return stale;
    it->second.queued = true;
  } else {
    // The largest 64-bit value serves as a length that no real file has, so the placeholder does
    // not match a listing. Until the check is done, callers get a verdict with known false.
    c->done[l.name] = Checker::Entry{~uint64_t{0}, 0, Verdict{}, true, {}};
  }
  c->queue.push_back(l.name);
  c->wake.notify_one();
  return stale;
}

}  // namespace serve
