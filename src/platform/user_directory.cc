// SPDX-License-Identifier: MIT
#include "platform/user_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/os2_types.h"

namespace torvisk::platform {
namespace {

// These live as long as the process (never destroyed): segments may be
// closed from exit handlers after static destruction.
std::mutex& DirectoryOverrideMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& DirectoryOverride() {
  static auto* path = new std::string;
  return *path;
}

}  // namespace

bool IsPrivateToUs(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string SemDirectoryPath() {
  {
    std::lock_guard<std::mutex> lock(DirectoryOverrideMutex());
    if (!DirectoryOverride().empty()) return DirectoryOverride();
  }
  return "/dev/shm/torvisk-" + std::to_string(geteuid());
}

void SetSemDirectoryForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(DirectoryOverrideMutex());
  DirectoryOverride() = path;
}

uint32_t OpenSemDirectory(UniqueFd* directory) {
  std::string path = SemDirectoryPath();
  struct stat before;
  if (lstat(path.c_str(), &before) != 0) {
    if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
    if (lstat(path.c_str(), &before) != 0) return ERROR_ACCESS_DENIED;
  }
  if (!S_ISDIR(before.st_mode) || !IsPrivateToUs(before)) return ERROR_ACCESS_DENIED;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return ERROR_ACCESS_DENIED;
  // The same directory that lstat saw, not one swapped in since.
  struct stat after;
  if (fstat(fd.get(), &after) != 0 || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino || !S_ISDIR(after.st_mode) || !IsPrivateToUs(after))
    return ERROR_ACCESS_DENIED;
  *directory = std::move(fd);
  return NO_ERROR;
}

uint32_t CheckSemFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ERROR_ACCESS_DENIED;
  if (!S_ISREG(st.st_mode) || !IsPrivateToUs(st)) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

}  // namespace torvisk::platform
