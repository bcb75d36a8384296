// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_namespace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <new>
#include <optional>

#include "platform/os2_types.h"
#include "platform/sem/local/local_errors.h"
#include "platform/sem/sem_deadline.h"
#include "platform/sem/sem_process.h"
#include "platform/stop_signal_watch.h"

namespace torvisk::platform {
namespace {

// Serialises the threads of this process before they contend for the
// lock file (OFD locks would also do it, but a mutex is cheaper).
std::mutex& ProcessNamespaceMutex() {
  static auto* m = new std::mutex;
  return *m;
}

constexpr const char* kLockFileName = "sem.lock";

constexpr uint32_t kSemIndexMagic = 0x54564958;  // "TVIX"
constexpr uint16_t kSemIndexVersion = 3;

// The directory and lock file this process uses, opened once. Guarded by
// the process's namespace mutex.
struct OpenNamespace {
  std::string path;
  UniqueFd directory;
  dev_t device = 0;
  ino_t inode = 0;
  UniqueFd lockFile;
};
OpenNamespace& Opened() {
  static auto* opened = new OpenNamespace;
  return *opened;
}

thread_local SemNamespaceBatch* t_batch = nullptr;

// A child must not share the parent's lock description: an OFD lock taken
// through it would be the parent's too, and an unlock through it would let
// go of the parent's. Closing the child's copies unlocks nothing while the
// parent has its own. The in-process mutexes may have been held by a
// thread that the child does not have.
void ForgetInChild() {
  new (&ProcessNamespaceMutex()) std::mutex;
  new (&DirectoryOverrideMutex()) std::mutex;
  OpenNamespace& o = Opened();
  o.lockFile.reset();
  o.directory.reset();
  o.path.clear();
  t_batch = nullptr;
}
struct NamespaceForkPart {
  NamespaceForkPart() { SemOnForkedChild(ForgetInChild); }
} g_namespaceForkPart;

// The held directory, still the one at the path (a directory removed or
// swapped since is opened afresh and checked again).
uint32_t UseDirectory(OpenNamespace& o) {
  std::string path = SemDirectoryPath();
  if (o.directory.valid() && o.path == path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == o.device &&
        st.st_ino == o.inode && IsPrivateToUs(st)) {
      uint32_t rc = CheckSemFile(o.lockFile.get());
      if (rc != NO_ERROR) return rc;
      return NO_ERROR;
    }
  }
  o.lockFile.reset();
  o.directory.reset();
  UniqueFd directory;
  uint32_t rc = OpenSemDirectory(&directory);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (fstat(directory.get(), &st) != 0) return ERROR_ACCESS_DENIED;
  UniqueFd lockFile(openat(directory.get(), kLockFileName,
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lockFile.valid()) return LocalOpenError(errno);
  rc = CheckSemFile(lockFile.get());
  if (rc != NO_ERROR) return rc;
  o.path = path;
  o.device = st.st_dev;
  o.inode = st.st_ino;
  o.directory = std::move(directory);
  o.lockFile = std::move(lockFile);
  return NO_ERROR;
}

}  // namespace

namespace {

// Byte 0 of the lock file is the lock; a shared lock on byte 1 says "I am
// waiting for it". A process that finds somebody waiting waits its turn
// too, rather than taking the lock again the moment it let it go, so
// waiters are not starved by busy neighbours.
constexpr off_t kLockByte = 0;
constexpr off_t kWaitingByte = 1;

int SetByteLock(int fd, short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock);
}

bool OthersWaiting(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kWaitingByte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

constexpr uint32_t kBatchUses = 256;

}  // namespace

namespace {
std::atomic<void (*)()> g_beforeUnlock{nullptr};
}  // namespace

void SetSemBeforeUnlockHook(void (*hook)()) { g_beforeUnlock.store(hook); }

SemNamespaceLock::~SemNamespaceLock() { Release(); }

void SemNamespaceLock::Release() {
  if (locked_) {
    if (auto hook = g_beforeUnlock.load()) hook();
    Commit();
    if (!nested_) SetByteLock(lockFile_, F_UNLCK, kLockByte);
  }
  locked_ = false;
  nested_ = false;
  indexRead_ = false;
  if (processLock_.owns_lock()) processLock_.unlock();
}

SemNamespaceBatch::SemNamespaceBatch(uint64_t waitMs) : waitMs_(waitMs) {
  if (t_batch) return;  // one batch at a time on a thread
  held_ = lock_.Acquire(waitMs) == NO_ERROR;
  if (held_) t_batch = this;
}

SemNamespaceBatch::~SemNamespaceBatch() {
  if (t_batch == this) t_batch = nullptr;
}

uint32_t SemNamespaceBatch::Use() {
  if (++uses_ % kBatchUses != 0) return NO_ERROR;
  // Let others in now and then.
  t_batch = nullptr;
  lock_.Release();
  held_ = lock_.Acquire(waitMs_) == NO_ERROR;
  if (!held_) return ERROR_TIMEOUT;
  t_batch = this;
  return NO_ERROR;
}

namespace {
// Set by the first acquisition in the process (a forked child inherits
// it): until then no local semaphore can be open here.
std::atomic<bool> g_namespaceUsed{false};
}  // namespace

bool SemNamespaceUsed() { return g_namespaceUsed.load(std::memory_order_relaxed); }

uint32_t SemNamespaceLock::Acquire(uint64_t waitMs) {
  g_namespaceUsed.store(true, std::memory_order_relaxed);
  if (SemNamespaceBatch* batch = t_batch) {
    uint32_t rc = batch->Use();
    if (rc != NO_ERROR) return rc;
    directory_ = batch->directory();
    lockFile_ = batch->lockFile();
    locked_ = true;
    nested_ = true;
    return NO_ERROR;
  }
  // A child made without the fork handlers forgets its parent's state
  // before it does anything with it.
  SemNoticeFork();
  SemDeadline deadline = SemDeadline::AfterMs(waitMs);
  processLock_ = std::unique_lock<std::mutex>(ProcessNamespaceMutex(), std::defer_lock);
  // Threads of this process hold it for constant work only; a bounded try
  // keeps a stuck sibling from holding everyone for ever.
  uint64_t pauseUs = 20;
  while (!processLock_.try_lock()) {
    if (deadline.expired()) return ERROR_TIMEOUT;
    usleep(static_cast<useconds_t>(pauseUs));
    if (pauseUs < 2000) pauseUs *= 2;
  }
  OpenNamespace& o = Opened();
  uint32_t rc = UseDirectory(o);
  if (rc != NO_ERROR) return rc;
  directory_ = o.directory.get();
  lockFile_ = o.lockFile.get();
  if (!OthersWaiting(lockFile_) && SetByteLock(lockFile_, F_WRLCK, kLockByte) == 0) {
    locked_ = true;
    return NO_ERROR;
  }
  // Held by another process, or others wait before us: it does constant
  // work, so poll briefly, backing off, and give up on a stop signal or at
  // the bound.
  // (A holder of the whole file, as older builds lock it, keeps us from
  // saying so; we wait all the same.)
  if (SetByteLock(lockFile_, F_RDLCK, kWaitingByte) != 0 && errno != EAGAIN && errno != EACCES)
    return ERROR_ACCESS_DENIED;
  std::optional<StopSignalWatch> watch;
  watch.emplace();
  pauseUs = 10;
  for (;;) {
    if (SetByteLock(lockFile_, F_WRLCK, kLockByte) == 0) break;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      SetByteLock(lockFile_, F_UNLCK, kWaitingByte);
      return ERROR_ACCESS_DENIED;
    }
    uint32_t ends = watch->stopRequested() ? ERROR_INTERRUPT
                    : deadline.expired()   ? ERROR_TIMEOUT
                                           : NO_ERROR;
    if (ends != NO_ERROR) {
      SetByteLock(lockFile_, F_UNLCK, kWaitingByte);
      return ends;
    }
    usleep(static_cast<useconds_t>(pauseUs));
    if (pauseUs < 500) pauseUs *= 2;
  }
  SetByteLock(lockFile_, F_UNLCK, kWaitingByte);
  locked_ = true;
  return NO_ERROR;
}

SemIndex* SemNamespaceLock::index() {
  if (!indexRead_) {
    indexRead_ = true;
    SemIndex read{};
    ssize_t n = pread(lockFile_, &read, sizeof read, 0);
    if (n == static_cast<ssize_t>(sizeof read) && read.magic == kSemIndexMagic &&
        read.version == kSemIndexVersion) {
      index_ = read;
      indexAsRead_ = read;
    } else {
      // New, or not ours to trust: chunks are found again from the files.
      index_ = SemIndex{};
      index_.magic = kSemIndexMagic;
      index_.version = kSemIndexVersion;
      indexAsRead_ = SemIndex{};
    }
  }
  return &index_;
}

void SemNamespaceLock::Commit() {
  if (!indexRead_ || lockFile_ < 0) return;
  if (memcmp(&index_, &indexAsRead_, sizeof index_) == 0) return;
  indexAsRead_ = index_;
  if (pwrite(lockFile_, &index_, sizeof index_, 0) != static_cast<ssize_t>(sizeof index_)) {
    // Lost: the next reader starts afresh and finds the chunks again.
  }
}

}  // namespace torvisk::platform
