// SPDX-License-Identifier: MIT
// The state of a 32-bit mutex semaphore and its operations, the same for a
// named mutex (state in the shared segment) and an anonymous one (state on
// the heap).
//
// The lock word names its owner by process incarnation, which is unique
// among all the user's processes in every pid namespace and never reused;
// which thread of that process owns it is a per-thread number of our own
// kept beside. Thread and process ids are kept for display only. Owner
// death is learnt from the incarnation's liveness lock (the kernel drops it
// when the process dies) and, for a thread that ends while its process
// lives on, from the thread's exit hook, which marks what it held as left
// by a dead owner. Nothing here rests on the kernel's robust list or on
// the C library's mutex internals.
#pragma once

#include <atomic>
#include <cstdint>

namespace torvisk::platform::local::internal {

struct MutexState {
  // 0 free; else the owner's incarnation (always even) or kMutexOwnerDied,
  // with kMutexWaiters set while somebody may sleep on `wake`.
  std::atomic<uint64_t> owner;
  // The futex sleepers wait on; moves on when a release finds sleepers.
  std::atomic<uint32_t> wake;
  std::atomic<uint32_t> ownerThread;  // the owner's per-thread number
  std::atomic<uint32_t> requestCount;
  std::atomic<uint32_t> ownerPid;  // for display; never decides ownership
  std::atomic<uint32_t> ownerTid;
  // Where the owning thread keeps it in its list of held mutexes; read and
  // written by the owner only.
  std::atomic<uint32_t> heldIndex;
  uint32_t shared;  // 1 when other processes may reach it
  // Moved on by each new owner (not by a nested request): the fencing
  // token of the hold in progress.
  std::atomic<uint64_t> ownerChanges;
};

constexpr uint64_t kMutexWaiters = 1;
// The owner ended (its thread exited) while holding; the next claimer gets
// it with ERROR_SEM_OWNER_DIED.
constexpr uint64_t kMutexOwnerDied = 2;

constexpr uint32_t kMaxMutexRequests = 65535;

// Process-shared when `shared`.
void InitMutexState(MutexState* state, bool shared);
void DestroyMutexState(MutexState* state);

// 0 (owned), ERROR_SEM_OWNER_DIED (owned, previous owner died),
// ERROR_TIMEOUT, ERROR_INTERRUPT (a stop signal arrived while waiting),
// ERROR_TOO_MANY_SEM_REQUESTS, ERROR_NOT_ENOUGH_MEMORY.
uint32_t RequestMutex(MutexState* state, uint32_t timeoutMs);
// 0, or ERROR_NOT_OWNER when the calling thread does not own it.
uint32_t ReleaseMutex(MutexState* state);
// Reads the fields beside the lock word, never the lock itself: 0, or
// ERROR_SEM_OWNER_DIED when the recorded owner has died holding it.
uint32_t QueryMutex(MutexState* state, uint32_t* pid, uint32_t* tid, uint32_t* count);

bool MutexOwnedByCaller(MutexState* state);
// The fencing token of the calling thread's hold; 0 when it does not own it.
uint64_t MutexFenceToken(MutexState* state);
// True while a live thread of this process owns it.
bool MutexHeldInThisProcess(void* state);

}  // namespace torvisk::platform::local::internal
