// The file object behind a CreateFileA handle, for the capwin folders that work on files
// (file mappings, the AVI writer).
#pragma once
#include <atomic>
#include <memory>

#include "kernel/handles.h"

namespace capwin {

struct FileObject : KernelObject {
  FileObject(int fd_, unsigned access_) : KernelObject(HandleKind::File), fd(fd_), access(access_) {}
  ~FileObject() override;  // closes fd, which also ends the open's sharing marks
  const int fd;
  const unsigned access;  // kAccessRead | kAccessWrite | kAccessDelete granted at open
  // Opened for a sequential write that will be flushed (FILE_FLAG_SEQUENTIAL_SCAN with write
  // access): the disk is started on each few megabytes as they are written, so that the final
  // FlushFileBuffers waits only for the tail instead of the whole file.
  bool write_behind = false;
  std::atomic<int64_t> behind_from{0};  // first byte not yet handed to the disk
};

// The file object of a handle; nullptr with ERROR_INVALID_HANDLE when h is not an open file.
std::shared_ptr<FileObject> file_from_handle(HANDLE h);

}  // namespace capwin
