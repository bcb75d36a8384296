#include "platform/sem/local/sem_namespace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Serialises the threads of this process before they contend for the
// lock file (OFD locks would also do it, but a mutex is cheaper).
std::mutex& ProcessNamespaceMutex() {
  static auto* m = new std::mutex;
  return *m;
}

constexpr const char* kLockFileName = "sem.lock";

bool IsPrivateToUs(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string SemFileName(SemKind kind, const std::string& canonical) {
  const char* prefix = kind == SemKind::kMutex ? "mtx" : kind == SemKind::kEvent ? "evt" : "s16";
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%s-%016llx", prefix,
           static_cast<unsigned long long>(HashSemName(canonical)));
  return buffer;
}

bool IsSemFileName(const char* fileName) {
  if (strlen(fileName) != 20 || fileName[3] != '-') return false;
  if (strncmp(fileName, "mtx", 3) != 0 && strncmp(fileName, "evt", 3) != 0 &&
      strncmp(fileName, "s16", 3) != 0)
    return false;
  for (int i = 4; i < 20; ++i) {
    char c = fileName[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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

SemNamespaceLock::~SemNamespaceLock() {
  // Closing the lock file's description drops its OFD lock.
  lockFile_.reset();
  directory_.reset();
}

uint32_t SemNamespaceLock::Acquire() {
  processLock_ = std::unique_lock<std::mutex>(ProcessNamespaceMutex());
  uint32_t rc = OpenSemDirectory(&directory_);
  if (rc != NO_ERROR) return rc;
  lockFile_.reset(openat(directory_.get(), kLockFileName,
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lockFile_.valid()) return ERROR_ACCESS_DENIED;
  rc = CheckSemFile(lockFile_.get());
  if (rc != NO_ERROR) return rc;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(lockFile_.get(), F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return ERROR_ACCESS_DENIED;
  }
  return NO_ERROR;
}

}  // namespace torvisk::platform
