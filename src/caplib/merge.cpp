// Library merge: appends every record of a source library to a destination library.
//
// The destination's header on disk goes on describing only its old records until all records are
// appended, then is rewritten once: a merge cut short anywhere leaves a library whose counted
// records are intact, the appended bytes lying after its end.
#include "capsupport.h"
#include "caplib/libfile.h"

constexpr size_t kMergePathSize = 1024;

namespace {

enum MergeResult {
  kMerged = 0,
  kSourceNotOpened = 1,
  kSourceHeaderShort = 2,
  kDestNotOpened = 3,
  kDestNotUsable = 4,
  kDestNotWrittenWhole = 5,
  kNoFrameBuffer = 6,
};

struct MergeRun {
  HANDLE source;
  HANDLE dest;
  uint8_t *frame;  // kCapFrameBufferSize bytes from the page allocator
  CapLibHeader source_header;
  CapLibHeader dest_header;  // in memory, advanced by each append
};

// Copies the source's records one after the other until its count is reached or a record cannot
// be read whole (a cut source ends the copy, as does a record too large for the frame buffer).
// False when an append to the destination failed.
bool CopyRecords(MergeRun *run) {
  uint32_t offset = kCapFirstOffset;
  for (uint32_t n = 0; n < run->source_header.record_count; ++n) {
    uint8_t bytes[kCapRecordHeaderSize];
    CapRecordHeader r;
    if (CapFileReadAt(run->source, offset, bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize) return true;
    CapRecordParse(bytes, kCapRecordHeaderSize, &r);
    if (r.jpeg_size > kCapFrameBufferSize) return true;
    DWORD got = 0;
    if (r.jpeg_size > 0 && !(ReadFile(run->source, run->frame, r.jpeg_size, &got, nullptr) && got == r.jpeg_size)) {
      return true;
    }
    if (!CapAppendRecord(run->dest, &run->dest_header, r.time_stamp, run->frame, r.jpeg_size)) return false;
    offset += kCapRecordHeaderSize + r.jpeg_size;
  }
  return true;
}

int32_t MergeOpened(MergeRun *run, const char *dest_path) {
  if (!CapReadHeader(run->source, &run->source_header)) return kSourceHeaderShort;
  run->dest = CreateFileA(dest_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (run->dest == INVALID_HANDLE_VALUE) return kDestNotOpened;
  // A destination that is not a library (a JPEG picked by mistake, say) would have its first bytes
  // overwritten and records written wherever its bytes point: refused untouched.
  uint32_t dest_size = 0;
  if (!CapReadHeader(run->dest, &run->dest_header) || !CapFileSize(run->dest, &dest_size) ||
      !CapHeaderAppendable(run->dest_header, dest_size)) {
    return kDestNotUsable;
  }
  CapLibHeader before = run->dest_header;
  bool copied = CopyRecords(run);
  if (run->dest_header.record_count == before.record_count) return copied ? kMerged : kDestNotWrittenWhole;
  bool rewritten = CapRewriteHeader(run->dest, run->dest_header, before);
  return copied && rewritten ? kMerged : kDestNotWrittenWhole;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL CapLibAdd(const char *source_folder, const char *source_name,
                                             const char *dest_folder, const char *dest_name) {
  char source_path[kMergePathSize];
  char dest_path[kMergePathSize];
  if (!CapJoinPath(source_folder, source_name, source_path, sizeof source_path)) return kSourceNotOpened;
  if (!CapJoinPath(dest_folder, dest_name, dest_path, sizeof dest_path)) return kDestNotOpened;

  MergeRun run{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, nullptr, {}, {}};
  run.frame = static_cast<uint8_t *>(VirtualAlloc(nullptr, kCapFrameBufferSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (run.frame == nullptr) return kNoFrameBuffer;
  int32_t result = kSourceNotOpened;
  run.source = CapOpenForReading(source_path);
  if (run.source != INVALID_HANDLE_VALUE) result = MergeOpened(&run, dest_path);

  if (run.dest != INVALID_HANDLE_VALUE) CloseHandle(run.dest);
  if (run.source != INVALID_HANDLE_VALUE) CloseHandle(run.source);
  VirtualFree(run.frame, 0, MEM_RELEASE);
  return result;
}
