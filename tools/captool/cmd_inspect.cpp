// captool info LIB and captool list LIB [--json]: what a library holds.
#include <cstdio>

#include "cli.h"
#include "libtool.h"

namespace captool {

namespace {

// The time stamp as the viewer shows it: at most 20 bytes, up to the first NUL.
std::string stamp_text(const CapRecordHeader &r) {
  char text[kCapTimeStampSize + 1];
  CapTimeStampText(r.time_stamp, text);
  return text;
}

std::string printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int run_info(const Args &args) {
  const Command &self = command_named("info");
  if (args.size() != 1) return usage_error(self, "expected one library path");
  const std::string &path = args[0];
  LibFile lib = open_library(path);
  if (!lib.ok) return failure(path, lib.reason);
  CapLibHeader h;
  if (!read_header(lib, &h)) {
    close_library(&lib);
    return failure(path, "shorter than the 28-byte library header (" + std::to_string(lib.size) + " bytes)");
  }
  CapCheckSummary s = check_library(lib, nullptr, "");
  std::printf("library:      %s\n", path.c_str());
  std::printf("file size:    %u bytes\n", lib.size);
  std::printf("signature:    0x%04X%s\n", h.signature, h.signature == kCapSignature ? " (J P)" : " (not J P)");
  std::printf("version:      %u\n", h.version);
  std::printf("created:      %04u-%02u-%02u %02u:%02u\n", h.created_year, h.created_month, h.created_day,
              h.created_hour, h.created_minute);
  std::printf("records:      %u\n", h.record_count);
  std::printf("end_offset:   %u\n", h.end_offset);
  std::printf("first_offset: %u\n", h.first_offset);
  std::printf("last_offset:  %u\n", h.last_offset);
  std::printf("verdict:      %s\n", verdict(s).c_str());
  close_library(&lib);
  return kExitOk;
}

int run_list(const Args &args) {
  const Command &self = command_named("list");
  bool json = false;
  std::vector<std::string> paths;
  for (const auto &a : args) {
    if (a == "--json") json = true;
    else if (!a.empty() && a[0] == '-') return usage_error(self, "unknown option " + a);
    else paths.push_back(a);
  }
  if (paths.size() != 1) return usage_error(self, "expected one library path");
  const std::string &path = paths[0];
  LibFile lib = open_library(path);
  if (!lib.ok) return failure(path, lib.reason);
  CapLibHeader h;
  if (!read_header(lib, &h)) {
    close_library(&lib);
    return failure(path, "shorter than the 28-byte library header");
  }
  bool complete = false;
  auto records = counted_records(lib, &complete);
  close_library(&lib);
  if (json) {
    std::printf("{\"library\": %s, \"record_count\": %u, \"records\": [", json_string(path).c_str(), h.record_count);
    for (size_t i = 0; i < records.size(); ++i) {
      const RecordRef &r = records[i];
      std::printf("%s\n  {\"number\": %u, \"offset\": %u, \"jpeg_size\": %u, \"time_stamp\": %s}", i ? "," : "",
                  r.number, r.offset, r.header.jpeg_size, json_string(stamp_text(r.header)).c_str());
    }
    std::printf("%s], \"complete\": %s}\n", records.empty() ? "" : "\n", complete ? "true" : "false");
  } else {
    for (const RecordRef &r : records) {
      std::printf("%6u  offset %10u  %8u bytes  %s\n", r.number, r.offset, r.header.jpeg_size,
                  printable(stamp_text(r.header)).c_str());
    }
  }
  if (!complete) {
    return failure(path, "record " + std::to_string(records.size() + 1) + " of " + std::to_string(h.record_count) +
                             " does not lie whole; the list stops there (see captool verify)");
  }
  return kExitOk;
}

}  // namespace captool
