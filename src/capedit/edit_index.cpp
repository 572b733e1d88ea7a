// The record index: the location rule, insertion and removal of entries, renumbering, and the
// working copy's opens and record reads shared by the editor's operations.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "capedit/edit_state.h"
#include "caplib/libfile.h"

EditState edit_state{};

uint32_t EditLocation(const EditState &s, int32_t i) {
  return i == 0 ? s.header.first_offset : EditField(s, i - 1, kCapNextOffsetAt);
}

void EditSetLocation(EditState *s, int32_t i, uint32_t location) {
  if (i == 0) {
    s->header.first_offset = location;
  } else {
    EditSetField(s, i - 1, kCapNextOffsetAt, location);
  }
}

void EditBlankStamp(uint8_t out[kCapTimeStampSize]) { std::memset(out, ' ', kCapTimeStampSize); }

namespace {

// Entries 0 to end - 1 get record_no k + 1.
void RenumberBelow(EditState *s, int32_t end) {
  uint8_t *entry = EditEntry(*s, 0) + kCapRecordNoAt;
  for (int32_t k = 0; k < end; ++k, entry += kEditEntrySize) CapStoreU32(entry, static_cast<uint32_t>(k) + 1);
}

// One place up or down, each moved entry taking the number of its new place: a single pass that
// writes every byte once. Where the processor has 32-byte vectors, eight entries are nine
// vectors and entry m's record_no is dword m of vector m, so the new numbers go in by one blend
// per vector before the store, and the pass costs what a plain block move of the entries costs.
// The 32-bit build has the vector moves too; which moves run is chosen once at start.
#if defined(__x86_64__) || defined(__i386__)
#define CAP_EDIT_MOVE_AVX2 1

// Eight entries from src go to dst (32-byte aligned), entry m taking dword m of n as its number.
// All nine loads come first, since the destination overlaps the source by all but one entry;
// the stores then go upwards, which the processor streams faster than the other way.
__attribute__((target("avx2"), always_inline)) inline void MoveGroup(uint8_t *dst, const uint8_t *src, __m256i n) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 0));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 64));
  const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 96));
  const __m256i v4 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 128));
  const __m256i v5 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 160));
  const __m256i v6 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 192));
  const __m256i v7 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 224));
  const __m256i v8 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 256));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 0), _mm256_blend_epi32(v0, n, 0x01));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 32), _mm256_blend_epi32(v1, n, 0x02));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 64), _mm256_blend_epi32(v2, n, 0x04));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 96), _mm256_blend_epi32(v3, n, 0x08));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 128), _mm256_blend_epi32(v4, n, 0x10));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 160), _mm256_blend_epi32(v5, n, 0x20));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 192), _mm256_blend_epi32(v6, n, 0x40));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 224), _mm256_blend_epi32(v7, n, 0x80));
  _mm256_store_si256(reinterpret_cast<__m256i *>(dst + 256), v8);
}

// Entries from..to - 1 move to from + 1..to, eight at a time from the top; returns how far down
// it got (the rest, fewer than eight, is left to the caller).
__attribute__((target("avx2"))) int32_t MoveUpAvx2(uint8_t *base, int32_t from, int32_t to) {
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (; to - 8 >= from; to -= 8) {
    uint8_t *src = base + static_cast<size_t>(to - 8) * kEditEntrySize;
    // New places to - 7 + m, numbered one more.
    MoveGroup(src + kEditEntrySize, src, _mm256_add_epi32(_mm256_set1_epi32(to - 6), step));
  }
  return to;
}

// Entries from + 1..to - 1 move to from..to - 2, eight at a time from the bottom; returns how far
// up it got.
__attribute__((target("avx2"))) int32_t MoveDownAvx2(uint8_t *base, int32_t from, int32_t to) {
  const __m256i step = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
  for (; from + 8 <= to - 1; from += 8) {
    uint8_t *dst = base + static_cast<size_t>(from) * kEditEntrySize;
    MoveGroup(dst, dst + kEditEntrySize, _mm256_add_epi32(_mm256_set1_epi32(from), step));
  }
  return from;
}
#endif

// Entry k - 1 moves to place k and takes its number; entry k + 1 moves to place k likewise.
void MoveOneUp(uint8_t *base, int32_t k) {
  uint8_t *entry = base + static_cast<size_t>(k) * kEditEntrySize;
  std::memcpy(entry, entry - kEditEntrySize, kEditEntrySize);
  CapStoreU32(entry + kCapRecordNoAt, static_cast<uint32_t>(k) + 1);
}
void MoveOneDown(uint8_t *base, int32_t k) {
  uint8_t *entry = base + static_cast<size_t>(k) * kEditEntrySize;
  std::memcpy(entry, entry + kEditEntrySize, kEditEntrySize);
  CapStoreU32(entry + kCapRecordNoAt, static_cast<uint32_t>(k) + 1);
}

#if CAP_EDIT_MOVE_AVX2
// Whether the group of eight places from `place` on starts on a 32-byte boundary (stores that
// straddle cache lines cost twice). A group is 288 bytes, so once one is aligned all are.
bool GroupAligned(const uint8_t *base, int32_t place) {
  return ((reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(place) * kEditEntrySize) & 31) == 0;
}
#endif

// Entries j..count - 1 move one place up; entry k then holds record_no k + 1 for k > j.
void MoveUpPlain(uint8_t *base, int32_t j, int32_t count) {
  for (int32_t k = count; k > j; --k) MoveOneUp(base, k);
}

// Entries i + 1..count - 1 move one place down; entry k then holds record_no k + 1 for
// i <= k < count - 1.
void MoveDownPlain(uint8_t *base, int32_t i, int32_t count) {
  for (int32_t k = i; k < count - 1; ++k) MoveOneDown(base, k);
}

#if CAP_EDIT_MOVE_AVX2
void MoveUpVector(uint8_t *base, int32_t j, int32_t count) {
  int32_t k = count;
  for (; k - 8 >= j && !GroupAligned(base, k - 7); --k) MoveOneUp(base, k);
  k = MoveUpAvx2(base, j, k);
  for (; k > j; --k) MoveOneUp(base, k);
}

void MoveDownVector(uint8_t *base, int32_t i, int32_t count) {
  int32_t k = i;
  for (; k + 8 <= count - 1 && !GroupAligned(base, k); ++k) MoveOneDown(base, k);
  k = MoveDownAvx2(base, k, count);
  for (; k < count - 1; ++k) MoveOneDown(base, k);
}
#endif

struct IndexMoves {
  void (*up)(uint8_t *base, int32_t j, int32_t count);
  void (*down)(uint8_t *base, int32_t i, int32_t count);
};

IndexMoves ProcessorMoves() {
#if CAP_EDIT_MOVE_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {MoveUpVector, MoveDownVector};
#endif
  return {MoveUpPlain, MoveDownPlain};
}

const IndexMoves kMoves = ProcessorMoves();

void MoveUpRenumbered(EditState *s, int32_t j, int32_t count) { kMoves.up(EditEntry(*s, 0), j, count); }
void MoveDownRenumbered(EditState *s, int32_t i, int32_t count) { kMoves.down(EditEntry(*s, 0), i, count); }

}  // namespace

// The entries behind the position move one place and take their new numbers in the same single
// pass (the place an insertion or deletion costs is that pass); the entries before it are
// renumbered too, which only changes numbers that the opened library held out of order.
void EditInsertEntry(EditState *s, int32_t j, uint32_t jpeg_size, uint32_t location) {
  const int32_t count = EditCount(*s);
  MoveUpRenumbered(s, j, count);
  EditSetCount(s, count + 1);
  CapRecordHeader r{};
  r.record_no = static_cast<uint32_t>(j) + 1;
  r.prev_offset = 0;
  r.next_offset = EditLocation(*s, j);  // the link before place j still leads to its old record
  r.jpeg_size = jpeg_size;
  EditBlankStamp(r.time_stamp);
  CapRecordFormat(r, EditEntry(*s, j));
  EditSetLocation(s, j, location);
  RenumberBelow(s, j);
}

void EditRemoveEntry(EditState *s, int32_t i) {
  const int32_t count = EditCount(*s);
  EditSetLocation(s, i, EditField(*s, i, kCapNextOffsetAt));
  if (count == 1) {
    EditSetCount(s, 0);
    s->header.first_offset = kCapFirstOffset;
    s->header.record_count = 0;
    return;
  }
  MoveDownRenumbered(s, i, count);
  EditSetCount(s, count - 1);
  RenumberBelow(s, i);
  s->header.record_count = static_cast<uint32_t>(count - 1);
}

HANDLE EditOpenWorkCopy(const EditState &s, bool for_writing) {
  if (s.work_path[0] == '\0') return INVALID_HANDLE_VALUE;
  DWORD access = for_writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  return CreateFileA(s.work_path, access, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE EditCreateFile(const char *path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

EditPlace EditReadRecordAt(HANDLE work, uint32_t work_size, uint32_t location, CapRecordHeader *r) {
  // Below 28 a "record" would be the library header read as one; the checks come before any read
  // so that a location the open could not fill is never mistaken for a record.
  if (location < kCapFirstOffset || work_size < kCapRecordHeaderSize || location > work_size - kCapRecordHeaderSize) {
    return kEditNoRecord;
  }
  uint8_t bytes[kCapRecordHeaderSize];
  if (CapFileReadAt(work, location, bytes, kCapRecordHeaderSize) != kCapRecordHeaderSize) return kEditReadFailed;
  CapRecordParse(bytes, kCapRecordHeaderSize, r);
  uint64_t end = uint64_t{location} + kCapRecordHeaderSize + r->jpeg_size;
  if (r->jpeg_size > kEditJpegBufferSize || end > work_size) return kEditNoRecord;
  return kEditWholeRecord;
}

bool EditWriteRecords(HANDLE file, const uint8_t *buf, uint32_t size, int32_t *whole_records, uint32_t *whole_bytes) {
  DWORD put = 0;
  // A write that fails part-way (a disk filling up) still says how much went out, and the
  // records inside that count lie whole.
  bool written = size == 0 || (WriteFile(file, buf, size, &put, nullptr) && put == size);
  if (put > size) put = 0;
  uint32_t at = 0;
  int32_t records = 0;
  while (at + kCapRecordHeaderSize <= put) {
    uint64_t end = uint64_t{at} + kCapRecordHeaderSize + CapLoadU32(buf + at + kCapJpegSizeAt);
    if (end > put) break;
    at = static_cast<uint32_t>(end);
    ++records;
  }
  *whole_records = records;
  *whole_bytes = at;
  return written;
}
