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

void print_problem(void *ctx, const CapProblem &p) {
  const Printer &pr = *static_cast<const Printer *>(ctx);
  char text[256];
  CapProblemText(p, text, sizeof text);
  if (pr.out != nullptr) std::fprintf(pr.out, "%soffset %u: %s\n", pr.prefix->c_str(), p.offset, text);
}

}  // namespace

std::string last_error_text() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND: return "no such file";
    case ERROR_PATH_NOT_FOUND: return "no such folder";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "the file is open in another operation";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "the file exists already";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case ERROR_SUCCESS: return "failed (the system gave no reason)";
    default: return "error " + std::to_string(GetLastError());
  }
}

LibFile open_library(const std::string &path) {
  LibFile lib{nullptr, 0, false, ""};
  HANDLE h = CapOpenForReading(path.c_str());
  if (h == INVALID_HANDLE_VALUE) {
    lib.reason = last_error_text();
    return lib;
  }
  lib.handle = h;
  if (!CapFileSize(h, &lib.size)) {
    lib.reason = "its size cannot be read or passes 2,147,483,647 bytes";
    close_library(&lib);
    return lib;
  }
  lib.ok = true;
  return lib;
}

void close_library(LibFile *lib) {
  if (lib->handle != nullptr) CloseHandle(handle_of(*lib));
  lib->handle = nullptr;
}

uint32_t read_at(const LibFile &lib, uint32_t offset, void *buf, uint32_t n) {
  return CapFileReadAt(handle_of(lib), offset, buf, n);
}

bool read_header(const LibFile &lib, CapLibHeader *h) { return CapReadHeader(handle_of(lib), h); }

bool open_capture_library(const std::string &path, bool whole, LibFile *lib, CapLibHeader *h) {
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
  return complete ? 0 : static_cast<uint32_t>(records.size()) + 1;
}

std::string join_path(const std::string &folder, const std::string &name) {
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  if (folder.empty()) return name;
  char last = folder.back();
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
  return CapCheck(lib_read_at, const_cast<LibFile *>(&lib), lib.size, print_problem, &pr);
}

std::string verdict(const CapCheckSummary &s) {
  if (!s.has_header) return "damaged: no library header";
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
  uint64_t offset = kCapFirstOffset;
  for (uint32_t n = 1; n <= h.record_count; ++n) {
    uint8_t bytes[kCapRecordHeaderSize];
    CapRecordHeader r;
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

struct Chunk {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kChunk]};
};

// Copies n bytes at `from` of the source to the output's current position.
bool copy_bytes(const LibFile &lib, uint32_t from, uint32_t n, HANDLE out, Chunk *chunk) {
  while (n > 0) {
    uint32_t step = n < kChunk ? n : kChunk;
    if (read_at(lib, from, chunk->bytes.get(), step) != step) return false;
    DWORD put = 0;
    if (!WriteFile(out, chunk->bytes.get(), step, &put, nullptr) || put != step) return false;
    from += step;
    n -= step;
  }
  return true;
}

HANDLE create_new(const std::string &path, bool replace = false) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, replace ? CREATE_ALWAYS : CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool collect_chain(void *ctx, uint32_t offset, const CapRecordHeader &r) {
  static_cast<std::vector<RecordRef> *>(ctx)->push_back(RecordRef{0, offset, r});
  return true;
}

// The header and record headers of the repaired library: records renumbered and relinked.
CapLibHeader relink(const CapLibHeader &old, std::vector<RecordRef> *chain) {
  CapLibHeader h = CapHeaderEmpty(old.created_year, old.created_month, old.created_day, old.created_hour,
                                  old.created_minute);
  for (RecordRef &ref : *chain) {
    CapRecordHeader r;
    CapLibHeader after;
    CapAppendPlan(h, ref.header.jpeg_size, ref.header.time_stamp, &r, &after);
    ref.number = r.record_no;
    ref.header = r;
    h = after;
  }
  return h;
}

bool write_repaired(const LibFile &lib, const CapLibHeader &h, const std::vector<RecordRef> &chain,
                    const std::vector<uint32_t> &from, HANDLE out) {
  Chunk chunk;
  uint8_t bytes[kCapRecordHeaderSize];
  CapHeaderFormat(h, bytes);
  if (!CapFileWriteAt(out, 0, bytes, kCapHeaderSize)) return false;
  for (size_t i = 0; i < chain.size(); ++i) {
    CapRecordFormat(chain[i].header, bytes);
    DWORD put = 0;
    if (!WriteFile(out, bytes, kCapRecordHeaderSize, &put, nullptr) || put != kCapRecordHeaderSize) return false;
    if (!copy_bytes(lib, from[i] + kCapRecordHeaderSize, chain[i].header.jpeg_size, out, &chunk)) return false;
  }
  return true;
}

// In place the whole records already lie back to back from 28: only their numbers and links,
// the header and the file's end change.
bool repair_in_place(HANDLE file, const CapLibHeader &h, const std::vector<RecordRef> &chain) {
  uint8_t bytes[kCapRecordHeaderSize];
  for (const RecordRef &ref : chain) {
    CapRecordFormat(ref.header, bytes);
    if (!CapFileWriteAt(file, ref.offset, bytes, kCapRecordHeaderSize)) return false;
  }
  CapHeaderFormat(h, bytes);
  if (!CapFileWriteAt(file, 0, bytes, kCapHeaderSize)) return false;
  return SetFilePointer(file, static_cast<LONG>(h.end_offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         SetEndOfFile(file);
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
  if (!done) *reason = "writing failed: " + last_error_text();
  CloseHandle(out);
  if (!done) DeleteFileA(path.c_str());
  return done;
}

bool repair_library(const std::string &in, const std::string &out, bool in_place, std::FILE *report,
                    std::string *reason) {
  LibFile lib{nullptr, 0, false, ""};
  if (in_place) {
    HANDLE h = CreateFileA(in.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *reason = last_error_text();
      return false;
    }
    lib.handle = h;
    lib.ok = CapFileSize(h, &lib.size);
    if (!lib.ok) lib.reason = "its size cannot be read or passes 2,147,483,647 bytes";
  } else {
    lib = open_library(in);
  }
  if (!lib.ok) {
    *reason = lib.reason;
    close_library(&lib);
    return false;
  }
  CapLibHeader old;
  bool done = false;
  if (!read_header(lib, &old)) {
    *reason = "shorter than a library header: nothing to recover";
  } else if (old.signature != kCapSignature) {
    *reason = "not a capture library (its signature is not J P): nothing written";
  } else {
    std::vector<RecordRef> chain;
    uint32_t end = CapScanChain(lib_read_at, &lib, kCapFirstOffset, lib.size, collect_chain, &chain);
    std::vector<uint32_t> from;
    for (const RecordRef &ref : chain) from.push_back(ref.offset);
    CapLibHeader h = relink(old, &chain);
    if (in_place) {
      done = repair_in_place(handle_of(lib), h, chain);
      if (!done) *reason = "writing the library failed: " + last_error_text();
    } else {
      HANDLE o = create_new(out);
      if (o == INVALID_HANDLE_VALUE) {
        *reason = out + ": " + last_error_text();
      } else {
        done = write_repaired(lib, h, chain, from, o);
        CloseHandle(o);
        if (!done) {
          *reason = out + ": writing failed: " + last_error_text();
          DeleteFileA(out.c_str());
        }
      }
    }
    if (done) {
      uint32_t counted = old.record_count < chain.size() ? old.record_count : static_cast<uint32_t>(chain.size());
      std::fprintf(report, "kept %zu whole record(s) from offset 28 to %u", chain.size(), end);
      if (chain.size() > counted) std::fprintf(report, ", %zu of them beyond the header's count", chain.size() - counted);
      std::fprintf(report, "\n");
      if (end < lib.size) {
        std::fprintf(report, "dropped %u byte(s) from offset %u: no whole record lies there\n", lib.size - end, end);
      }
      if (old.record_count > chain.size()) {
        std::fprintf(report, "the header counted %u record(s); %u of them did not lie whole and are lost\n",
                     old.record_count, old.record_count - static_cast<uint32_t>(chain.size()));
      }
    }
  }
  close_library(&lib);
  return done;
}

}  // namespace captool
