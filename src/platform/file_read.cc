// SPDX-License-Identifier: MIT
#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/file_errors.h"

namespace {

// File systems whose files are made up by the kernel as they are read.
bool IsKernelFileSystem(const struct statfs& fs) {
  constexpr unsigned long kConfigFs = 0x62656570;   // CONFIGFS_MAGIC
  constexpr unsigned long kFuseCtl = 0x65735543;    // FUSE_CTL_SUPER_MAGIC
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case kConfigFs:
    case kFuseCtl:
      return true;
    default:
      return false;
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
  // Asked before the open, so such a file is not even opened; asked again
  // of the open file below, which a link or a rename cannot get around.
  struct statfs fs;
  if (statfs(path, &fs) == 0 && IsKernelFileSystem(fs)) return ERROR_ACCESS_DENIED;
  int fd;
  // O_NONBLOCK so that a FIFO put in the file's place cannot hang the open.
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return torvisk::platform::FileOpenError(errno);
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fstatfs(fd, &fs) != 0 ||
      IsKernelFileSystem(fs)) {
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
