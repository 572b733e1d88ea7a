/*
 * Opens library files, walks their records and copies byte ranges out of them, on top of the
 * format module's Cap functions. open_library fills a LibFile with the handle and the length at
 * opening, and the header read, the record walk, the check and the copying all work on that pair
 * until close_library. Opening and copying report failure as words in a reason string, mostly made
 * from GetLastError.
 */
#include "libtool.h"

#include <cstring>
#include <memory>

#include "caplib/libfile.h"
#include "capsupport.h"

namespace captool {

namespace {

HANDLE handle_of(const LibFile &lib) { return static_cast<HANDLE>(lib.handle); }

uint32_t lib_read_at(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n) {
  return read_at(*static_cast<const LibFile *>(ctx), offset, buf, n);
}

struct Printer {
  std::FILE *out;
  const std::string *prefix;
};

// CapCheck hands back the pointer it was given, so it must be the Printer that check_library sets
// up; a null out drops the line while the summary still counts.
void print_problem(void *ctx, const CapProblem &p) {
  const Printer &pr = *static_cast<const Printer *>(ctx);
  char text[256];
  CapProblemText(p, text, sizeof text);
  if (pr.out != nullptr) std::fprintf(pr.out, "%soffset %u: %s\n", pr.prefix->c_str(), p.offset, text);
}

}  // namespace

std::string last_error_text() { return error_text(GetLastError()); }

std::string error_text(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "no such file";
    case ERROR_PATH_NOT_FOUND: return "no such folder";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "the file is open in another operation";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "the file exists already";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case ERROR_SUCCESS: return "failed (the system gave no reason)";
    default: return "error " + std::to_string(error);
  }
}

LibFile open_library(const std::string &path) {
  LibFile lib{nullptr, 0, false, ""};
  HANDLE h = CapOpenForReading(path.c_str());
  if (h == INVALID_HANDLE_VALUE) {
    // Asked for at once, since another Windows call in between could replace the thread's last
    // error.
    lib.reason = last_error_text();
    return lib;
  }
  // Stored before the size is asked for, so that close_library can release the handle when that
  // fails.
  lib.handle = h;
  if (!CapFileSize(h, &lib.size)) {
    lib.reason = "its size cannot be read or passes 2,147,483,647 bytes";
    close_library(&lib);
    return lib;
  }
  lib.ok = true;
  return lib;
}

// Clearing the handle makes a second call do nothing. A LibFile that could not be opened holds
// null too, so record_count may close without asking.
void close_library(LibFile *lib) {
  if (lib->handle != nullptr) CloseHandle(handle_of(*lib));
  lib->handle = nullptr;
}

uint32_t read_at(const LibFile &lib, uint32_t offset, void *buf, uint32_t n) {
  return CapFileReadAt(handle_of(lib), offset, buf, n);
}

bool read_header(const LibFile &lib, CapLibHeader *h) { return CapReadHeader(handle_of(lib), h); }

bool open_capture_library(const std::string &path, bool whole, LibFile *lib, CapLibHeader *h) {
  // Asked before opening, so that a folder gets its own message instead of the error of a failed
  // open.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *lib = LibFile{nullptr, 0, false, "is a folder, not a capture library"};
    return false;
  }
  *lib = open_library(path);
  if (!lib->ok) return false;
  std::string reason;
  if (!read_header(*lib, h)) {
    reason = "not a capture library: shorter than the 28-byte library header (" + std::to_string(lib->size) +
             " bytes)";
  } else if (h->signature != kCapSignature) {
    reason = "not a capture library: its signature is not J P";
  } else if (whole && h->first_offset != kCapFirstOffset) {
    reason = "not a capture library: first_offset is " + std::to_string(h->first_offset) + ", not 28";
  } else if (whole && (h->end_offset < kCapFirstOffset || h->last_offset > h->end_offset)) {
    // With end_offset 500, a last_offset of 600 is refused and one of 500 passes.
    reason = "not a capture library: its end_offset " + std::to_string(h->end_offset) + " and last_offset " +
             std::to_string(h->last_offset) + " do not fit together";
  }
  if (reason.empty()) return true;
  close_library(lib);
  lib->ok = false;
  lib->reason = reason;
  return false;
}

uint32_t first_missing(const std::vector<RecordRef> &records, bool complete) {
  // The walk stops at the first record that fails, so 4 records from an incomplete walk mean that
  // number 5 is missing.
  return complete ? 0 : static_cast<uint32_t>(records.size()) + 1;
}

void split_path(const std::string &path, std::string *folder, std::string *name) {
  // Either slash splits: cams/a.cap gives cams and a.cap. A slash at position 0 would leave an
  // empty folder, hence the case for the root.
  size_t cut = path.find_last_of("/\\");
  *folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string join_path(const std::string &folder, const std::string &name) {
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  if (folder.empty()) return name;
  char last = folder.back();
  // A forward slash counts as an ending on both platforms, so cams/ and a.cap join without a
  // second separator.
  if (last == '/' || last == separator) return folder + name;
  return folder + separator + name;
}

uint32_t record_count(const std::string &path) {
  LibFile lib = open_library(path);
  CapLibHeader h{};
  bool read = lib.ok && read_header(lib, &h);
  close_library(&lib);
  return read ? h.record_count : 0;
}

CapCheckSummary check_library(const LibFile &lib, std::FILE *out, const std::string &prefix) {
  Printer pr{out, &prefix};
  // The callback context is not const, so the const is cast away here; lib_read_at puts it back
  // before reading.
  return CapCheck(lib_read_at, const_cast<LibFile *>(&lib), lib.size, print_problem, &pr);
}

std::string verdict(const CapCheckSummary &s) {
  if (!s.has_header) return "damaged: no library header";
  // Problems are judged before trailing bytes, so a library with both is reported as damaged, not
  // as recoverable.
  if (s.problems > 0) return "damaged: " + std::to_string(s.problems) + " problem(s)";
  if (s.trailing_bytes > 0) {
    return "valid, with " + std::to_string(s.trailing_bytes) + " bytes after end_offset (recoverable)";
  }
  return "valid";
}

std::vector<RecordRef> counted_records(const LibFile &lib, bool *complete) {
  std::vector<RecordRef> out;
  CapLibHeader h;
  *complete = false;
  if (!read_header(lib, &h)) return out;
  // 64 bits wide, so that adding a large jpeg_size from a damaged header cannot wrap round and
  // pass the size test.
  uint64_t offset = kCapFirstOffset;
  for (uint32_t n = 1; n <= h.record_count; ++n) {
    uint8_t bytes[kCapRecordHeaderSize];
    CapRecordHeader r;
    // The order matters: the header must fit, be read whole and parse before its jpeg_size is
    // used. In a file of 1000 bytes, a header ending at 400 with jpeg_size 700 would reach 1100,
    // so the walk ends and returns the records before it.
    if (offset + kCapRecordHeaderSize > lib.size ||
        read_at(lib, static_cast<uint32_t>(offset), bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize ||
        !CapRecordParse(bytes, sizeof bytes, &r) || offset + kCapRecordHeaderSize + r.jpeg_size > lib.size) {
      return out;
    }
    out.push_back(RecordRef{n, static_cast<uint32_t>(offset), r});
    offset += kCapRecordHeaderSize + r.jpeg_size;
  }
  *complete = true;
  return out;
}

namespace {

constexpr uint32_t kChunk = 1 << 20;

// On the heap, because a buffer of 1 MiB could use up a thread's stack.
struct Chunk {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kChunk]};
};

// Copies n bytes at `from` of the source to the output's current position.
bool copy_bytes(const LibFile &lib, uint32_t from, uint32_t n, HANDLE out, Chunk *chunk) {
  return CapCopyBytes(handle_of(lib), from, n, out, chunk->bytes.get(), kChunk);
}

// CREATE_NEW makes the test for an existing file part of the creation itself. The share mode 0
// keeps others from opening the file until it is closed.
HANDLE create_new(const std::string &path, bool replace = false) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, replace ? CREATE_ALWAYS : CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool copy_out(const LibFile &lib, uint32_t offset, uint32_t n, const std::string &path, bool replace,
              std::string *reason) {
  HANDLE out = create_new(path, replace);
  if (out == INVALID_HANDLE_VALUE) {
    *reason = last_error_text();
    return false;
  }
  Chunk chunk;
  bool done = copy_bytes(lib, offset, n, out, &chunk);
  // The error is put into words before CloseHandle and DeleteFileA can change it.
  if (!done) *reason = "writing failed: " + last_error_text();
  CloseHandle(out);
  // Deleted only after closing, since the open handle shares nothing, and so that no partial copy
  // stays behind.
  if (!done) DeleteFileA(path.c_str());
  return done;
}

}  // namespace captool
