// Library merge: appends every record of a source library to a destination library.
//
// The destination's header on disk goes on describing only its old records until all records are
// appended, then is rewritten once: a merge cut short anywhere leaves a library whose counted
// records are intact, the appended bytes lying after its end.
#include <cstring>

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

// The frame buffer holds one record header with the largest frame a writer stores behind it.
constexpr uint32_t kMergeBufferSize = kCapRecordHeaderSize + kCapFrameBufferSize;

struct MergeRun {
  HANDLE source;
  HANDLE dest;
  uint8_t *buffer;  // kMergeBufferSize bytes from the page allocator
  CapLibHeader source_header;
  CapLibHeader dest_header;  // in memory, advanced over the records written whole
};

enum CopyEnd { kSourceEnded, kDestFailed };
enum Blocked { kNotBlocked, kTooLarge, kPastLimit };

// Renumbers and relinks in place, as the destination's next records, the source records lying
// whole in the buffer's first `avail` bytes (at most *left of them). Returns the bytes they take;
// *planned advances over them. *blocked tells when the next record can never be copied: too
// large for the frame buffer (the source ends there) or past the destination's size limit.
uint32_t PlanRun(uint8_t *buffer, uint32_t avail, uint32_t *left, CapLibHeader *planned, Blocked *blocked) {
  uint32_t pos = 0;
  while (*left > 0 && avail - pos >= kCapRecordHeaderSize) {
    CapRecordHeader r, renumbered;
    CapLibHeader after;
    CapRecordParse(buffer + pos, kCapRecordHeaderSize, &r);
    if (r.jpeg_size > kCapFrameBufferSize) {
      *blocked = kTooLarge;
      break;
    }
    if (avail - pos - kCapRecordHeaderSize < r.jpeg_size) break;
    if (!CapAppendPlan(*planned, r.jpeg_size, r.time_stamp, &renumbered, &after)) {
      *blocked = kPastLimit;
      break;
    }
    CapRecordFormat(renumbered, buffer + pos);
    *planned = after;
    pos += kCapRecordHeaderSize + r.jpeg_size;
    --*left;
  }
  return pos;
}

// Advances *h over the planned records that lie whole in the first `put` bytes of the buffer: what
// a write that fell short still appended.
void CountWritten(const uint8_t *buffer, uint32_t put, CapLibHeader *h) {
  uint32_t pos = 0;
  while (put - pos >= kCapRecordHeaderSize) {
    CapRecordHeader r, renumbered;
    CapLibHeader after;
    CapRecordParse(buffer + pos, kCapRecordHeaderSize, &r);
    if (put - pos - kCapRecordHeaderSize < r.jpeg_size) return;
    CapAppendPlan(*h, r.jpeg_size, r.time_stamp, &renumbered, &after);
    *h = after;
    pos += kCapRecordHeaderSize + r.jpeg_size;
  }
}

// The source is read in runs of whole records, as many as the buffer holds, and each run is
// appended to the destination with one write. Byte for byte this is the append rule applied to
// one record after the other; it takes two calls per buffer instead of four per record. Reading
// ends at the source's count, when a read brings nothing more (the source is cut short), or at a
// record too large for the frame buffer.
CopyEnd CopyRecords(MergeRun *run) {
  uint32_t left = run->source_header.record_count;
  uint32_t held = 0;  // bytes kept at the buffer's start: the beginning of the next record
  if (SetFilePointer(run->source, static_cast<LONG>(kCapFirstOffset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return kSourceEnded;
  }
  while (left > 0) {
    DWORD got = 0;
    if (!ReadFile(run->source, run->buffer + held, kMergeBufferSize - held, &got, nullptr)) got = 0;
    uint32_t avail = held + got;
    CapLibHeader planned = run->dest_header;
    Blocked blocked = kNotBlocked;
    uint32_t pos = PlanRun(run->buffer, avail, &left, &planned, &blocked);
    if (pos > 0) {
      DWORD put = 0;
      bool whole = SetFilePointer(run->dest, static_cast<LONG>(run->dest_header.end_offset), nullptr, FILE_BEGIN) !=
                       INVALID_SET_FILE_POINTER &&
                   WriteFile(run->dest, run->buffer, pos, &put, nullptr) && put == pos;
      if (!whole) {
        CountWritten(run->buffer, put, &run->dest_header);
        return kDestFailed;
      }
      run->dest_header = planned;
    }
    if (blocked == kPastLimit) return kDestFailed;
    if (blocked == kTooLarge || got == 0) return kSourceEnded;
    held = avail - pos;
    std::memmove(run->buffer, run->buffer + pos, held);
  }
  return kSourceEnded;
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
  bool copied = CopyRecords(run) == kSourceEnded;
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
  run.buffer = static_cast<uint8_t *>(VirtualAlloc(nullptr, kMergeBufferSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (run.buffer == nullptr) return kNoFrameBuffer;
  int32_t result = kSourceNotOpened;
  run.source = CapOpenForReading(source_path);
  if (run.source != INVALID_HANDLE_VALUE) result = MergeOpened(&run, dest_path);

  if (run.dest != INVALID_HANDLE_VALUE) CloseHandle(run.dest);
  if (run.source != INVALID_HANDLE_VALUE) CloseHandle(run.source);
  VirtualFree(run.buffer, 0, MEM_RELEASE);
  return result;
}
