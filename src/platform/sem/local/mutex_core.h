// SPDX-License-Identifier: MIT
// The state of a 32-bit mutex semaphore and its operations, the same for a
// named mutex (state in the shared segment) and an anonymous one (state on
// the heap). Ownership is per thread; the owner's ids and the request count
// are kept beside the robust pthread mutex so that a query never has to
// touch the mutex itself. A thread owns it when the lock word names its
// thread id and the recorded incarnation is its process's: a pid and tid
// reused after the owner died, or the same ids in another pid namespace,
// never pass for the owner.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace torvisk::platform {

struct MutexState {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> ownerPid;  // for display; never decides ownership
  std::atomic<uint32_t> ownerTid;
  std::atomic<uint32_t> requestCount;
  std::atomic<uint32_t> spinEstimate;
  // The owner's process incarnation: with the thread id, what "mine" means.
  std::atomic<uint64_t> ownerIncarnation;
  // Moved on by each new owner (not by a nested request): the fencing
  // token of the hold in progress.
  std::atomic<uint64_t> ownerChanges;
};

constexpr uint32_t kMaxMutexRequests = 65535;

// Robust, not priority-inheriting; process-shared when `shared`.
void InitMutexState(MutexState* state, bool shared);
void DestroyMutexState(MutexState* state);

// 0 (owned), ERROR_SEM_OWNER_DIED (owned, previous owner died),
// ERROR_TIMEOUT, ERROR_INTERRUPT (a stop signal arrived while waiting),
// ERROR_TOO_MANY_SEM_REQUESTS.
uint32_t RequestMutex(MutexState* state, uint32_t timeoutMs);
// 0, or ERROR_NOT_OWNER when the calling thread does not own it.
uint32_t ReleaseMutex(MutexState* state);
// 0, or ERROR_SEM_OWNER_DIED when the recorded owner has died holding it.
uint32_t QueryMutex(MutexState* state, uint32_t* pid, uint32_t* tid, uint32_t* count);

bool MutexOwnedByCaller(MutexState* state);
// The fencing token of the calling thread's hold; 0 when it does not own it.
uint64_t MutexFenceToken(MutexState* state);
// True while a live thread of this process owns it.
bool MutexHeldInThisProcess(void* state);

}  // namespace torvisk::platform
