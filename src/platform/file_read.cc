#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace

bool DosPathIsRegularFile(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

uint32_t DosOpenForReading(const char* path, HFILE* file) {
  *file = kNoFile;
  if (path == nullptr) return ERROR_FILE_NOT_FOUND;
  int fd;
  // O_NONBLOCK so that a FIFO put in the file's place cannot hang the open.
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno);
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Regular files ignore O_NONBLOCK; clear it all the same.
  fcntl(fd, F_SETFL, O_RDONLY);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *file = fd;
  return NO_ERROR;
}

uint32_t DosRead(HFILE file, void* buffer, uint32_t size, uint32_t* actual) {
  *actual = 0;
  if (file < 0) return ERROR_INVALID_HANDLE;
  for (;;) {
    ssize_t n = read(file, buffer, size);
    if (n >= 0) {
      *actual = static_cast<uint32_t>(n);
      return NO_ERROR;
    }
    if (errno == EINTR) continue;
    return errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_READ_FAULT;
  }
}

uint32_t DosClose(HFILE file) {
  if (file < 0) return ERROR_INVALID_HANDLE;
  // Linux releases the descriptor even when close reports an error.
  return close(file) == 0 || errno == EINTR ? NO_ERROR : ERROR_INVALID_HANDLE;
}
