// The per-user directory of named semaphores: the directory that holds
// them, the lock that serialises create, open and last close, and the
// mapping from a canonical name to a file name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/sem/sem_names.h"
#include "platform/unique_fd.h"

namespace torvisk::platform {

// "mtx-", "evt-" or "s16-" and the hash in 16 hex digits.
std::string SemFileName(SemKind kind, const std::string& canonical);
// True for names of the form SemFileName produces.
bool IsSemFileName(const char* fileName);

// Opens the namespace directory, creating it 0700 when missing. Refuses
// with ERROR_ACCESS_DENIED a link, a non-directory, another user's
// directory or one open to group or others.
uint32_t OpenSemDirectory(UniqueFd* directory);

// Checks an open file of the namespace: a regular file of the calling user,
// with no access for group or others. ERROR_ACCESS_DENIED otherwise.
uint32_t CheckSemFile(int fd);

// Holds the namespace lock: the in-process mutex, then an exclusive lock
// on the per-user lock file. Create, open and last close run under it.
class SemNamespaceLock {
 public:
  SemNamespaceLock() = default;
  SemNamespaceLock(const SemNamespaceLock&) = delete;
  SemNamespaceLock& operator=(const SemNamespaceLock&) = delete;
  ~SemNamespaceLock();

  // Opens the directory and takes the lock; 0 or a result code.
  uint32_t Acquire();
  int directory() const { return directory_.get(); }

 private:
  std::unique_lock<std::mutex> processLock_;
  UniqueFd directory_;
  UniqueFd lockFile_;
};

// Tests only: use `path` as the namespace directory (empty: the default).
void SetSemDirectoryForTesting(const std::string& path);
// The directory currently in use.
std::string SemDirectoryPath();

}  // namespace torvisk::platform
