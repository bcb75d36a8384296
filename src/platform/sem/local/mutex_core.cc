// SPDX-License-Identifier: MIT
#include "platform/sem/local/mutex_core.h"

#include <linux/futex.h>

#include <cerrno>
#include <new>

#include "platform/os2_types.h"
#include "platform/sem/adaptive_spin.h"
#include "platform/sem/sem_deadline.h"
#include "platform/stop_signal_watch.h"
#include "platform/sem/sem_process.h"

namespace torvisk::platform {
namespace {

// How often a long wait looks up for a stop signal.
constexpr uint64_t kWaitSliceMs = 100;

// The thread id the kernel holds in a robust mutex's lock word; 0 after the
// owner died (the kernel then sets FUTEX_OWNER_DIED) or when it is free.
uint32_t LockWordOwner(MutexState* state) {
  // pthreads has no call that names the owner, so this reads glibc's own lock field. The mask
  // drops the kernel's flag bits: 0x800004D2, a lock held by thread 1234 with waiters queued,
  // gives 1234.
  return static_cast<uint32_t>(__atomic_load_n(&state->mutex.__data.__lock, __ATOMIC_ACQUIRE)) &
         FUTEX_TID_MASK;
}

// Holds only between the owner's death and the next successful lock, which puts a live thread id
// back in the word.
bool LockWordSaysOwnerDied(MutexState* state) {
  uint32_t word =
      static_cast<uint32_t>(__atomic_load_n(&state->mutex.__data.__lock, __ATOMIC_ACQUIRE));
  return (word & FUTEX_OWNER_DIED) && (word & FUTEX_TID_MASK) == 0;
}

// Call only with the mutex just locked. The count is stored last, with release, so a QueryMutex
// that reads it as 1 also sees the owner fields written before it.
void BecomeOwner(MutexState* state, uint32_t tid) {
  state->ownerPid.store(SemCurrentPid(), std::memory_order_relaxed);
  state->ownerTid.store(tid, std::memory_order_relaxed);
  state->ownerIncarnation.store(SemIncarnation(), std::memory_order_relaxed);
  state->ownerChanges.fetch_add(1, std::memory_order_relaxed);
  state->requestCount.store(1, std::memory_order_release);
}

uint32_t Acquired(MutexState* state, uint32_t tid, int rc) {
  switch (rc) {
    case 0:
      BecomeOwner(state, tid);
      return NO_ERROR;
    case EOWNERDEAD:
      // Made usable at once; the caller owns it and learns of the death.
      pthread_mutex_consistent(&state->mutex);
      // The dead owner's nesting is not inherited: if it died with a count of 3, the new owner
      // still starts at 1.
      BecomeOwner(state, tid);
      return ERROR_SEM_OWNER_DIED;
    case EBUSY:
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      // ENOTRECOVERABLE: left inconsistent by someone outside this layer.
      return ERROR_INVALID_HANDLE;
  }
}

}  // namespace

// Run once, before any other thread or process can reach the state. The robust attribute is what
// makes a later lock return EOWNERDEAD instead of blocking forever on a dead owner.
void InitMutexState(MutexState* state, bool shared) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes,
                               shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  new (&state->ownerPid) std::atomic<uint32_t>(0);
  new (&state->ownerTid) std::atomic<uint32_t>(0);
  new (&state->requestCount) std::atomic<uint32_t>(0);
  new (&state->spinEstimate) std::atomic<uint32_t>(0);
  new (&state->ownerIncarnation) std::atomic<uint64_t>(0);
  new (&state->ownerChanges) std::atomic<uint64_t>(0);
}

void DestroyMutexState(MutexState* state) { pthread_mutex_destroy(&state->mutex); }

namespace {

// The thread id alone is not enough, since another process may have recorded the same number; the
// incarnation tells them apart. Relaxed loads suffice because a true owner reads back its own
// writes.
bool OwnedBy(MutexState* state, uint32_t tid) {
  return LockWordOwner(state) == tid &&
         state->ownerTid.load(std::memory_order_relaxed) == tid &&
         state->ownerIncarnation.load(std::memory_order_relaxed) == SemIncarnation() &&
         state->requestCount.load(std::memory_order_relaxed) > 0;
}

}  // namespace

bool MutexOwnedByCaller(MutexState* state) { return OwnedBy(state, SemCurrentTid()); }

// The count starts at 0 and rises before an owner can ask, so the first owner reads 1, the next 2,
// and 0 means the caller does not own it.
uint64_t MutexFenceToken(MutexState* state) {
  // Only a new owner moves the count, so the owner reads its own.
  return OwnedBy(state, SemCurrentTid()) ? state->ownerChanges.load(std::memory_order_relaxed) : 0;
}

bool MutexHeldInThisProcess(void* opaque) {
  auto* state = static_cast<MutexState*>(opaque);
  if (state->ownerIncarnation.load(std::memory_order_relaxed) != SemIncarnation()) return false;
  uint32_t tid = state->ownerTid.load(std::memory_order_relaxed);
  // A thread that died owning the mutex leaves its id in ownerTid, but the kernel clears it from
  // the lock word, so the two no longer match.
  return tid != 0 && LockWordOwner(state) == tid;
}

uint32_t RequestMutex(MutexState* state, uint32_t timeoutMs) {
  uint32_t tid = SemCurrentTid();
  // Nested requests are counted here because the pthread mutex is not recursive: a second trylock
  // by the owner would return EBUSY.
  if (OwnedBy(state, tid)) {
    uint32_t count = state->requestCount.load(std::memory_order_relaxed);
    if (count >= kMaxMutexRequests) return ERROR_TOO_MANY_SEM_REQUESTS;
    state->requestCount.store(count + 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  int rc = pthread_mutex_trylock(&state->mutex);
  if (rc != EBUSY || timeoutMs == SEM_IMMEDIATE_RETURN) return Acquired(state, tid, rc);
  // Held: a holder about to let go is met spinning, a long one sleeping.
  if (SpinUntil(&state->spinEstimate, [&] {
        // Looking first spares a lock attempt while someone holds it. A dead owner also reads as
        // 0, so the trylock then picks up EOWNERDEAD.
        if (LockWordOwner(state) != 0) return false;
        rc = pthread_mutex_trylock(&state->mutex);
        return rc != EBUSY;
      }))
    return Acquired(state, tid, rc);

  SemDeadline deadline = timeoutMs == SEM_INDEFINITE_WAIT ? SemDeadline::Indefinite()
                                                          : SemDeadline::AfterMs(timeoutMs);
  StopSignalWatch watch;
  for (;;) {
    // The lock retries by itself after a signal; slices let us see a stop.
    timespec sliceEnd = deadline.SliceEnd(kWaitSliceMs);
    rc = pthread_mutex_clocklock(&state->mutex, CLOCK_MONOTONIC, &sliceEnd);
    // ETIMEDOUT here may end just one slice, so it must not reach Acquired, which would report it
    // as the caller's timeout.
    if (rc != ETIMEDOUT) return Acquired(state, tid, rc);
    if (deadline.expired()) return ERROR_TIMEOUT;
    if (watch.stopRequested()) return ERROR_INTERRUPT;
  }
}

uint32_t ReleaseMutex(MutexState* state) {
  if (!OwnedBy(state, SemCurrentTid())) return ERROR_NOT_OWNER;
  uint32_t count = state->requestCount.load(std::memory_order_relaxed);
  if (count > 1) {
    state->requestCount.store(count - 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  // The owner fields are cleared while the lock is still held; after the unlock these zeros could
  // overwrite what the next owner records.
  state->requestCount.store(0, std::memory_order_relaxed);
  state->ownerTid.store(0, std::memory_order_relaxed);
  state->ownerPid.store(0, std::memory_order_relaxed);
  state->ownerIncarnation.store(0, std::memory_order_relaxed);
  if (pthread_mutex_unlock(&state->mutex) != 0) return ERROR_NOT_OWNER;
  return NO_ERROR;
}

uint32_t QueryMutex(MutexState* state, uint32_t* pid, uint32_t* tid, uint32_t* count) {
  // Takes no lock, so the answer is a snapshot that may be outdated on return.
  uint32_t c = state->requestCount.load(std::memory_order_acquire);
  uint32_t p = state->ownerPid.load(std::memory_order_relaxed);
  uint32_t t = state->ownerTid.load(std::memory_order_relaxed);
  if (c == 0) p = t = 0;
  if (pid) *pid = p;
  if (tid) *tid = t;
  if (count) *count = c;
  // Only a release zeroes the count, so a dead owner's count and ids remain and are reported along
  // with the death until someone takes the mutex over.
  return c != 0 && LockWordSaysOwnerDied(state) ? ERROR_SEM_OWNER_DIED : NO_ERROR;
}

}  // namespace torvisk::platform
