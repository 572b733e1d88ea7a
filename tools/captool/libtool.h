// captool's work on library files: the checks behind `verify` and `info`, the records behind
// `list` and `extract`, and `repair`. All through the format module and the Windows file calls,
// opening libraries the readers' way (read, others may write).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "caplib/format.h"
#include "win.h"

namespace captool {

// A library opened for reading, with its length. ok false: reason says why.
struct LibFile {
  void *handle;
  uint32_t size;
  bool ok;
  std::string reason;
};
LibFile open_library(const std::string &path);
void close_library(LibFile *lib);
uint32_t read_at(const LibFile &lib, uint32_t offset, void *buf, uint32_t n);
bool read_header(const LibFile &lib, CapLibHeader *h);
// Opens path for reading as a capture library and reads its header. With `whole` its header
// must be one a reader can follow (signature J P, first_offset 28, end_offset from 28 and not
// below last_offset); an end_offset past the file's end is let through, since the readers keep
// the records before the cut and say where it is. Without `whole` only the signature is asked
// (the checker and the repair judge the rest). False with lib->reason ("not a capture library
// ...", or why it cannot be opened) and nothing left open otherwise.
bool open_capture_library(const std::string &path, bool whole, LibFile *lib, CapLibHeader *h);

// The record count in the header of the library at path; 0 when it cannot be read.
uint32_t record_count(const std::string &path);

// The reason of the last failed Windows call, in words.
std::string last_error_text();
// A Windows error number in words (ERROR_SUCCESS: "failed (the system gave no reason)").
std::string error_text(DWORD error);

// Checks the library and writes one line per finding to `out` ("offset N: ..."). The summary
// tells whether it is damaged: problems > 0 or no header.
CapCheckSummary check_library(const LibFile &lib, std::FILE *out, const std::string &prefix);
std::string verdict(const CapCheckSummary &s);

// The counted records as the readers reach them (one after the other from 28), each whole;
// *complete false when the walk stopped before record_count.
struct RecordRef {
  uint32_t number;  // position, 1-based
  uint32_t offset;
  CapRecordHeader header;
};
std::vector<RecordRef> counted_records(const LibFile &lib, bool *complete);

// The first record (from 1) that does not lie whole, or 0 when all counted records do.
uint32_t first_missing(const std::vector<RecordRef> &records, bool complete);

// Copies n bytes at offset of lib into a new file at path (over an existing one only when
// replace is set).
bool copy_out(const LibFile &lib, uint32_t offset, uint32_t n, const std::string &path, bool replace,
              std::string *reason);

// The folder and the file name of a library path, split where the exports (CapLibAdd,
// CapEditOpen, DspJpgLib, ...) join them again with a backslash: "." for a bare name, "/" for
// a name at the root.
void split_path(const std::string &path, std::string *folder, std::string *name);

// folder + the platform's separator (unless it ends in one) + name, as the user would type it.
std::string join_path(const std::string &folder, const std::string &name);

}  // namespace captool
