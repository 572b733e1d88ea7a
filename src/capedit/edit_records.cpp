// Reading the index (a record's number, size and time stamp), setting a time stamp, and
// extracting a record's JPEG bytes to "CapEditBmpDsp.jpg" in the temporary folder.
#include <cstring>

#include "capedit/edit_state.h"
#include "capsupport.h"
#include "caplib/libfile.h"

namespace {

enum ExtractResult {
  kExtracted = 0,
  kExtractNotEditing = 1,
  kNoNumber = 2,       // number 0, or no records
  kNumberNotFound = 3,
  kFileNotOpened = 4,  // the working copy or the output file
  kNoWholeRecord = 5,  // the place holds no complete record, or the output write fell short
  kJpegNotRead = 6,
};

// A decimal number as the C library's atoi reads one: leading white space, an optional sign,
// digits up to the first other character, 0 without a digit. The texts are at most four
// characters, so no overflow.
int32_t LeadingNumber(const char *p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

// The second half of an extraction of the n bytes in jpeg_buffer: output path, window text, file.
int32_t WriteExtracted(const EditState &s, uint32_t n, HWND window) {
  char out_path[kEditPathSize];
  if (!CapJoinPath(s.temp_folder, "CapEditBmpDsp.jpg", out_path, sizeof out_path)) return kFileNotOpened;
  // Set before the file is written, so the window shows the path also when the write fails.
  if (window != nullptr) SetWindowTextA(window, out_path);
  HANDLE out = EditCreateFile(out_path);
  if (out == INVALID_HANDLE_VALUE) return kFileNotOpened;
  bool written = n == 0 || CapFileWriteAt(out, 0, s.jpeg_buffer, n);
  CloseHandle(out);
  return written ? kExtracted : kNoWholeRecord;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL CapEditGetRecInf(int32_t position, CapEditRecInfo *info) {
  const EditState &s = edit_state;
  if (!s.editing) return 1;
  if (!EditHasPosition(s, position) || info == nullptr) return 2;
  const uint8_t *entry = EditEntry(s, position - 1);
  info->record_no = static_cast<int32_t>(CapLoadU32(entry + kCapRecordNoAt));
  info->jpeg_size = static_cast<int32_t>(CapLoadU32(entry + kCapJpegSizeAt));
  // Six terminated texts at 0, 5, 8, 11, 14 and 17: the separators give way to NULs.
  char work[kCapTimeStampSize];
  std::memcpy(work, entry + kCapTimeStampAt, kCapTimeStampSize);
  static const int kEnds[] = {4, 7, 10, 13, 16, 19};
  for (int end : kEnds) work[end] = '\0';
  uint16_t *fields[] = {&info->year, &info->month, &info->day, &info->hour, &info->minute, &info->second};
  static const int kStarts[] = {0, 5, 8, 11, 14, 17};
  for (int f = 0; f < 6; ++f) *fields[f] = static_cast<uint16_t>(LeadingNumber(work + kStarts[f]));
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL CapEditSetDateInf(int32_t position, const char *text) {
  EditState *s = &edit_state;
  if (!s->editing || !EditHasPosition(*s, position)) return 1;
  uint8_t stamp[kCapTimeStampSize];
  EditBlankStamp(stamp);
  size_t n = 0;
  while (text != nullptr && n < kCapTimeStampSize && text[n] != '\0') ++n;
  if (n > 0) std::memcpy(stamp, text, n);  // a null text is an empty one
  std::memcpy(EditEntry(*s, position - 1) + kCapTimeStampAt, stamp, kCapTimeStampSize);
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL CapEditBmpDsp(int32_t number, HWND window) {
  const EditState &s = edit_state;
  if (!s.editing) return kExtractNotEditing;
  const int32_t count = EditCount(s);
  if (number == 0 || count == 0) return kNoNumber;
  uint32_t location = s.header.first_offset;
  int32_t i = 0;
  for (; i < count && EditField(s, i, kCapRecordNoAt) != static_cast<uint32_t>(number); ++i) {
    location = EditField(s, i, kCapNextOffsetAt);
  }
  if (i == count) return kNumberNotFound;

  HANDLE work = EditOpenWorkCopy(s, false);
  if (work == INVALID_HANDLE_VALUE) return kFileNotOpened;
  uint32_t work_size = 0;
  CapRecordHeader r{};
  EditPlace place = CapFileSize(work, &work_size) ? EditReadRecordAt(work, work_size, location, &r) : kEditReadFailed;
  int32_t result = kExtracted;
  if (place != kEditWholeRecord) {
    result = kNoWholeRecord;
  } else if (r.jpeg_size > 0 && CapFileReadAt(work, location + kCapRecordHeaderSize, s.jpeg_buffer, r.jpeg_size) !=
                                    r.jpeg_size) {
    result = kJpegNotRead;
  }
  CloseHandle(work);
  if (result != kExtracted) return result;
  return WriteExtracted(s, r.jpeg_size, window);
}
