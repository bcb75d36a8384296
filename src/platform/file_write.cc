// SPDX-License-Identifier: MIT
#include "platform/file_write.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "platform/file_errors.h"
#include "platform/stop_signal_watch.h"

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

// How long a write waits, in all, for a device that takes no bytes.
constexpr int kWriteWaitMs = 10000;
constexpr int kPollStepMs = 50;

// Waits until the descriptor takes bytes again: 0, or ERROR_INTERRUPT on a
// stop signal, ERROR_TIMEOUT at the bound.
uint32_t WaitWritable(int fd, const torvisk::platform::StopSignalWatch& watch,
                      std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (watch.stopRequested()) return ERROR_INTERRUPT;
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_TIMEOUT;
    struct pollfd p {fd, POLLOUT, 0};
    int n = poll(&p, 1, kPollStepMs);
    if (n > 0) return NO_ERROR;  // writable, or an error the write will report
    if (n < 0 && errno != EINTR) return ERROR_WRITE_FAULT;
  }
}

}  // namespace

uint32_t DosOpenForWriting(const char* path, HFILE* file) {
  *file = kNoFile;
  if (path == nullptr) return ERROR_FILE_NOT_FOUND;
  // Without blocking: the open of a FIFO would wait for a reader, and a
  // device's for whatever it waits on.
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENXIO ? ERROR_ACCESS_DENIED : torvisk::platform::FileOpenError(errno);
  // A regular file, or a device of the kernel's (a terminal, /dev/null);
  // a FIFO or a socket would make the writer depend on another process.
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  *file = fd;
  return NO_ERROR;
}

uint32_t DosWrite(HFILE file, const void* buffer, size_t size) {
  if (file < 0) return ERROR_INVALID_HANDLE;
  const char* bytes = static_cast<const char*>(buffer);
  // Made at the first write that would block (a terminal whose output is
  // stopped): the wait then ends on Ctrl-C or at its bound.
  std::optional<torvisk::platform::StopSignalWatch> watch;
  std::chrono::steady_clock::time_point deadline;
  while (size > 0) {
    ssize_t n = write(file, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!watch) {
        watch.emplace();
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
      }
      if (uint32_t rc = WaitWritable(file, *watch, deadline); rc != NO_ERROR) return rc;
      continue;
    }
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
