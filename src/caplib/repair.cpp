// Repairing a library file (see repair.h).
#include "caplib/repair.h"

#include <cstdio>
#include <string>
#include <vector>

#include "caplib/libfile.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;

HANDLE CreateNew(const std::string &path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteAll(HANDLE out, const void *bytes, uint32_t n) {
  DWORD put = 0;
  return n == 0 || (WriteFile(out, bytes, n, &put, nullptr) && put == n);
}

// Ends the writing of a new file at path: flushed and closed when everything went in (ok),
// removed again otherwise (with the failure's last error kept).
bool FinishNew(HANDLE out, bool ok, const std::string &path) {
  ok = ok && FlushFileBuffers(out);
  const DWORD error = GetLastError();
  CloseHandle(out);
  if (!ok) {
    DeleteFileA(path.c_str());
    SetLastError(error);
  }
  return ok;
}

// The repaired library into a new file at path.
bool WriteRepaired(HANDLE in, const CapRecovery &found, const std::string &path, std::vector<uint8_t> *chunk) {
  HANDLE out = CreateNew(path);
  if (out == INVALID_HANDLE_VALUE) return false;
  std::vector<CapRecordHeader> headers;
  const CapLibHeader h = CapRecoveredLayout(found, &headers);
  uint8_t bytes[kCapRecordHeaderSize];
  CapHeaderFormat(h, bytes);
  bool ok = WriteAll(out, bytes, kCapHeaderSize);
  for (size_t i = 0; ok && i < headers.size(); ++i) {
    CapRecordFormat(headers[i], bytes);
    const uint32_t data = found.records[i].offset + kCapRecordHeaderSize;
    ok = WriteAll(out, bytes, kCapRecordHeaderSize) &&
         CapCopyBytes(in, data, headers[i].jpeg_size, out, chunk->data(), kChunk);
  }
  return FinishNew(out, ok, path);
}

// The whole original into a new file at path.
bool CopyWhole(HANDLE in, uint32_t size, const std::string &path, std::vector<uint8_t> *chunk) {
  HANDLE out = CreateNew(path);
  if (out == INVALID_HANDLE_VALUE) return false;
  return FinishNew(out, CapCopyBytes(in, 0, size, out, chunk->data(), kChunk), path);
}

}  // namespace

CapRepairStatus CapRepairFile(const char *in, const char *out, bool replace, bool keep_backup, CapRepairRun *run) {
  *run = CapRepairRun{};
  const bool in_place = out == nullptr;
  // In place nobody may write the library while it is read and replaced.
  HANDLE file = in_place ? CreateFileA(in, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                         : CapOpenForReading(in);
  uint32_t size = 0;
  if (file == INVALID_HANDLE_VALUE || !CapFileSize(file, &size)) {
    run->error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return kCapRepairNotOpened;
  }
  CapRecover(CapHandleReadAt, file, size, &run->found);
  const DWORD scan_error = GetLastError();
  CapRepairStatus status = kCapRepaired;
  // Records behind a read that failed are not damaged, only unread: a library written without
  // them would lose them.
  if (run->found.read_failed) status = kCapRepairReadFailed;
  if (status == kCapRepaired && !run->found.has_header) status = kCapRepairNoHeader;
  if (status == kCapRepaired && run->found.header.signature != kCapSignature) status = kCapRepairNotLibrary;
  const std::string target = in_place ? in : out;
  char random[17];
  CapRandomName(random);
  const std::string staging = target + "." + random + ".tmp";
  std::vector<uint8_t> chunk;
  if (status == kCapRepaired) {
    chunk.resize(kChunk);
    if (!WriteRepaired(file, run->found, staging, &chunk)) status = kCapRepairWriteFailed;
  }
  if (status == kCapRepaired && in_place && keep_backup && !CopyWhole(file, size, target + ".damaged", &chunk)) {
    status = kCapRepairBackupFailed;
  }
  if (status != kCapRepaired) run->error = status == kCapRepairReadFailed ? scan_error : GetLastError();
  // Closed before the move: an open that shares no deletion keeps a file from being replaced.
  CloseHandle(file);
  if (status == kCapRepaired) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (in_place || replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExA(staging.c_str(), target.c_str(), flags)) {
      status = kCapRepairMoveFailed;
      run->error = GetLastError();
    }
  }
  if (status == kCapRepairBackupFailed || status == kCapRepairMoveFailed) DeleteFileA(staging.c_str());
  return status;
}
