// captool info LIB and captool list LIB [--json]: what a library holds.
#include <cstdio>
#include <memory>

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

// Replaces bytes one for one, so the result is as long as the input: a tab or a byte such as 0xE9
// becomes a single question mark. It serves the plain listing; the JSON output goes through
// json_string, which keeps the byte's value.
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

int info(const std::string &path) {
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(path, false, &lib, &h)) return failure(path, lib.reason);
  CapCheckSummary s = check_library(lib, nullptr, "");
  std::printf("library:      %s\n", path.c_str());
  std::printf("file size:    %u bytes\n", lib.size);
  std::printf("signature:    0x%04X (J P)\n", h.signature);
  std::printf("version:      %u\n", h.version);
  std::printf("created:      %04u-%02u-%02u %02u:%02u\n", h.created_year, h.created_month, h.created_day,
              h.created_hour, h.created_minute);
  std::printf("records:      %u\n", h.record_count);
  std::printf("end_offset:   %u\n", h.end_offset);
  std::printf("first_offset: %u\n", h.first_offset);
  std::printf("last_offset:  %u\n", h.last_offset);
  std::printf("verdict:      %s\n", verdict(s).c_str());
  // The verdict is only printed: a library with problems still ends in kExitOk here, whereas
  // verify turns the same summary into its exit code.
  close_library(&lib);
  return kExitOk;
}

int list(const std::string &path, bool json) {
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(path, true, &lib, &h)) return failure(path, lib.reason);
  bool complete = false;
  auto records = counted_records(lib, &complete);
  // Everything printed below comes from records, h and complete, so the file need not stay open
  // during the output.
  close_library(&lib);
  if (json) {
    std::printf("{\"library\": %s, \"record_count\": %u, \"records\": [", json_string(path).c_str(), h.record_count);
    for (size_t i = 0; i < records.size(); ++i) {
      const RecordRef &r = records[i];
      // The comma goes before each record except the first, so none trails. The closing newline is
      // left out for an empty list, which then prints as [].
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
  // What was found is printed first, and the JSON object is already closed with "complete": false.
  // With three records collected out of five counted, the message names record 4 of 5.
  if (!complete) {
    return failure(path, "record " + std::to_string(records.size() + 1) + " of " + std::to_string(h.record_count) +
                             " does not lie whole; the list stops there (see captool verify)");
  }
  return kExitOk;
}

}  // namespace

Runner define_info(CLI::App *sub) {
  // CLI11 keeps a reference to the string and fills it during parsing, after this function has
  // returned. The runner's copy of the shared pointer keeps it alive until then.
  auto path = std::make_shared<std::string>();
  sub->add_option("LIB", *path, "the library")->required()->type_name("");
  return [path] { return info(*path); };
}

Runner define_list(CLI::App *sub) {
  struct Options {
    std::string path;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  sub->add_option("LIB", o->path, "the library")->required()->type_name("");
  sub->add_flag("--json", o->json, "one JSON object instead of lines");
  return [o] { return list(o->path, o->json); };
}

}  // namespace captool
