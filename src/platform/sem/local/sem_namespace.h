// SPDX-License-Identifier: MIT
// The lock that serialises create, open and last close of the user's
// named semaphores, and the allocation state kept in the lock file. The
// directory's checks: platform/user_directory.h; the name files' names:
// sem_file_names.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/sem_names.h"
#include "platform/unique_fd.h"
#include "platform/sem/local/sem_file_names.h"
#include "platform/user_directory.h"

namespace torvisk::platform::local::internal {

// The user's allocation state, kept at the start of the lock file and read
// and written only under the namespace lock.
// The bit sets are hints that a process killed under the lock may leave
// out of date; the chunk headers decide, and correct them when asked.
struct SemIndex {
  uint32_t magic;
  uint16_t version;
  uint16_t reserved;
  uint32_t chunkCount;  // every chunk file has a lower index
  // Where the sweep for slots left by processes gone goes on.
  uint32_t sweepChunk;
  uint32_t sweepSlot;
  uint32_t reserved2;
  uint64_t present[kMaxSemChunks / 64];  // chunk files that exist
  uint64_t roomy[kMaxSemChunks / 64];    // chunks with a free slot
};

// How long a create, open or close waits for the namespace lock. The lock
// is held for constant work only, so only a stopped or stuck process makes
// anyone wait this long.
constexpr uint64_t kSemNamespaceLockMs = 5000;
// At module end and process exit a script never waits longer than this.
constexpr uint64_t kSemNamespaceLockAtExitMs = 500;

// Holds the namespace lock: the in-process mutex, then an exclusive lock
// on the directory and on the per-user lock file in it. Create, open and
// last close run under it. The directory and the lock file are opened once
// per process; once the lock is held, both are checked to be still the
// ones at their paths, and a lock file removed or replaced meanwhile is
// opened afresh and locked again, so that two processes never hold the
// locks of two different files.
class SemNamespaceLock {
 public:
  SemNamespaceLock() = default;
  SemNamespaceLock(const SemNamespaceLock&) = delete;
  SemNamespaceLock& operator=(const SemNamespaceLock&) = delete;
  ~SemNamespaceLock();

  // Opens the directory and takes the lock within `waitMs`: 0, or
  // ERROR_ACCESS_DENIED (unfit directory or lock file), ERROR_TIMEOUT (held
  // by another process all that time), ERROR_INTERRUPT (a stop signal),
  // ERROR_TOO_MANY_OPEN_FILES.
  uint32_t Acquire(uint64_t waitMs = kSemNamespaceLockMs);
  int directory() const { return directory_; }
  // True when the directory at the path is no longer the one this process
  // has its semaphores in (it was removed or replaced): the lock is that
  // old directory's, good for closing what the process has open there,
  // not for creating or opening anything.
  bool replaced() const { return replaced_; }

  // The allocation state, read on first use; written back by Commit when
  // it changed.
  SemIndex* index();
  void Commit();

 private:
  friend class SemNamespaceBatch;
  void Release();

  std::unique_lock<std::mutex> processLock_;
  int directory_ = -1;
  int lockFile_ = -1;
  bool locked_ = false;
  bool nested_ = false;  // inside a batch: the batch holds the lock
  bool replaced_ = false;
  bool indexRead_ = false;
  SemIndex index_{};
  SemIndex indexAsRead_{};
};

// Whether this process (or the parent it was forked from) ever took the
// namespace lock: a process that never did has no local semaphore to close.
bool SemNamespaceUsed();

// Holds the namespace lock across many closes on this thread (module end
// with thousands of semaphores open): the locks taken meanwhile on the
// thread are the batch's. It lets go and takes the lock again every few
// hundred uses, so the lock is still held for bounded work at a time.
class SemNamespaceBatch {
 public:
  explicit SemNamespaceBatch(uint64_t waitMs);
  ~SemNamespaceBatch();
  SemNamespaceBatch(const SemNamespaceBatch&) = delete;
  SemNamespaceBatch& operator=(const SemNamespaceBatch&) = delete;

  bool held() const { return held_; }
  // Called by each lock taken within the batch.
  uint32_t Use();
  int directory() const { return lock_.directory(); }
  int lockFile() const { return lock_.lockFile_; }
  bool replaced() const { return lock_.replaced(); }

 private:
  SemNamespaceLock lock_;
  uint64_t waitMs_;
  bool held_ = false;
  uint32_t uses_ = 0;
};

// Called under the lock as each holder lets it go: the chunk files a
// process mapped for the work done under the lock, and holds no slot of,
// are let go then, so none is mapped where nothing is held.
void SetSemBeforeUnlockHook(void (*hook)());

// Whether `directory` is still the one at the namespace's path (not
// removed or replaced since it was opened).
bool SemDirectoryStillAtPath(int directory);

}  // namespace torvisk::platform::local::internal
