// The file object behind a CreateFileA handle, for the capwin folders that work on files
// (file mappings, the AVI writer).
#pragma once
#include <memory>

#include "kernel/handles.h"

namespace capwin {

struct FileObject : KernelObject {
  FileObject(int fd_, unsigned access_) : KernelObject(HandleKind::File), fd(fd_), access(access_) {}
  ~FileObject() override;  // closes fd, which also ends the open's sharing marks
  const int fd;
  const unsigned access;  // kAccessRead | kAccessWrite | kAccessDelete granted at open
};

// The file object of a handle; nullptr with ERROR_INVALID_HANDLE when h is not an open file.
std::shared_ptr<FileObject> file_from_handle(HANDLE h);

}  // namespace capwin
