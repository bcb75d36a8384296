// SPDX-License-Identifier: MIT
#include "platform/file_write.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_errors.h"

namespace {

uint32_t WriteError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

}  // namespace

uint32_t DosOpenForWriting(const char* path, HFILE* file) {
  *file = kNoFile;
  if (path == nullptr) return ERROR_FILE_NOT_FOUND;
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return torvisk::platform::FileOpenError(errno);
  *file = fd;
  return NO_ERROR;
}

uint32_t DosWrite(HFILE file, const void* buffer, size_t size) {
  if (file < 0) return ERROR_INVALID_HANDLE;
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = write(file, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WriteError(errno);
    // No progress and no error: nothing more will go.
    if (n == 0) return ERROR_WRITE_FAULT;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return NO_ERROR;
}

uint32_t DosCloseWritten(HFILE file) {
  if (file < 0) return ERROR_INVALID_HANDLE;
  // Linux releases the descriptor even when close reports an error; after
  // EINTR the outcome is unknown, and nothing is known to be lost.
  if (close(file) == 0 || errno == EINTR) return NO_ERROR;
  return WriteError(errno);
}
