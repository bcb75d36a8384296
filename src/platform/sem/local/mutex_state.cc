// SPDX-License-Identifier: MIT
#include "platform/sem/local/mutex_state.h"

#include <new>
#include <optional>

#include "platform/os2_types.h"
#include "platform/sem/futex.h"
#include "platform/sem/local/mutex_thread_holds.h"
#include "platform/sem/local/sem_liveness.h"
#include "platform/sem/sem_deadline.h"
#include "platform/stop_signal_watch.h"

namespace torvisk::platform::local::internal {
namespace {

// Death is not announced: a sleeping waiter asks about the owner this often
// (a thread that ends holding wakes the waiters itself).
constexpr uint64_t kOwnerCheckMs = 20;

uint64_t OwnerOf(uint64_t word) { return word & ~kMutexWaiters; }

bool OwnedBy(MutexState* state, const MutexThread& self) {
  return OwnerOf(state->owner.load(std::memory_order_acquire)) == self.incarnation &&
         state->ownerThread.load(std::memory_order_relaxed) == self.number &&
         state->requestCount.load(std::memory_order_relaxed) > 0;
}

void NoteReleased(MutexThread& self, MutexState* state) {
  uint32_t i = state->heldIndex.load(std::memory_order_relaxed);
  if (__builtin_expect(i >= self.heldCount || self.held[i] != state, 0))
    return NoteMutexReleasedSlow(self, state);
  MutexState* last = self.held[--self.heldCount];
  self.held[i] = last;
  last->heldIndex.store(i, std::memory_order_relaxed);
}

// The held list was full and could not grow: the mutex is let go again.
__attribute__((noinline)) uint32_t NoteHeldSlow(MutexState* state, MutexThread& self,
                                                uint32_t rc) {
  if (NoteMutexHeldSlow(self, state)) return rc;
  ReleaseMutex(state);
  return ERROR_NOT_ENOUGH_MEMORY;
}

// The lock word is ours: fill in the fields beside it and note it in the
// thread's list. Inline: it is most of an uncontended request.
inline uint32_t BecomeOwner(MutexState* state, MutexThread& self, uint32_t rc) {
  state->ownerThread.store(self.number, std::memory_order_relaxed);
  state->ownerPid.store(self.pid, std::memory_order_relaxed);
  state->ownerTid.store(self.tid, std::memory_order_relaxed);
  // Only an owner writes it: no read-modify-write needed.
  state->ownerChanges.store(state->ownerChanges.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
  state->requestCount.store(1, std::memory_order_release);
  if (__builtin_expect(self.heldCount == self.heldCapacity, 0))
    return NoteHeldSlow(state, self, rc);
  state->heldIndex.store(self.heldCount, std::memory_order_relaxed);
  self.held[self.heldCount++] = state;
  return rc;
}

__attribute__((noinline)) void WakeOne(MutexState* state) {
  state->wake.fetch_add(1, std::memory_order_seq_cst);
  FutexWake(&state->wake, 1);
}

// Lets the lock word go, waking one sleeper when there may be any.
void Unlock(MutexState* state, uint64_t to) {
  uint64_t before = state->owner.exchange(to, std::memory_order_seq_cst);
  if (__builtin_expect(before & kMutexWaiters, 0)) WakeOne(state);
}

// Whether the owner named by a lock word (not ours) is gone for good.
// `fresh`: ask its liveness lock even if it was seen alive a moment ago.
bool OwnerGone(MutexState* state, uint64_t owner, bool fresh) {
  if (owner == kMutexOwnerDied) return true;
  if (!state->shared) return false;  // only this process's threads, and they say so
  return !SemIncarnationSeenAlive(owner, state, fresh);
}

uint32_t Wait(MutexState* state, MutexThread& self, uint32_t timeoutMs) {
  uint64_t me = self.incarnation;
  SemDeadline deadline = timeoutMs == SEM_INDEFINITE_WAIT ? SemDeadline::Indefinite()
                                                          : SemDeadline::AfterMs(timeoutMs);
  std::optional<StopSignalWatch> watch;
  // Whoever gets it after sleeping marks it as maybe having sleepers, so
  // that its release wakes the next one.
  uint64_t sleptMark = 0;
  bool sliceEnded = false;
  for (;;) {
    uint32_t seen = state->wake.load(std::memory_order_seq_cst);
    uint64_t word = state->owner.load(std::memory_order_seq_cst);
    if (word == 0) {
      if (state->owner.compare_exchange_strong(word, me | sleptMark, std::memory_order_acquire))
        return BecomeOwner(state, self, NO_ERROR);
      continue;
    }
    if (OwnerGone(state, OwnerOf(word), sliceEnded)) {
      // Only from the owner we judged: a new one may have come meanwhile.
      if (state->owner.compare_exchange_strong(word, me | (word & kMutexWaiters) | sleptMark,
                                               std::memory_order_acquire))
        return BecomeOwner(state, self, ERROR_SEM_OWNER_DIED);
      continue;
    }
    if (timeoutMs == SEM_IMMEDIATE_RETURN || deadline.expired()) return ERROR_TIMEOUT;
    if (!watch) watch.emplace();
    if (!(word & kMutexWaiters) &&
        !state->owner.compare_exchange_strong(word, word | kMutexWaiters,
                                              std::memory_order_seq_cst))
      continue;
    sleptMark = kMutexWaiters;
    FutexWaitResult result = FutexWaitUntil(&state->wake, seen, deadline.SliceEnd(kOwnerCheckMs));
    sliceEnded = result == FutexWaitResult::kTimedOut;
    if (result != FutexWaitResult::kWoken && watch->stopRequested()) return ERROR_INTERRUPT;
  }
}

// A request that found the lock word taken: a nested request of the
// owner, or a wait. Out of line, so that the uncontended request needs no
// stack frame of its own.
__attribute__((noinline)) uint32_t RequestTaken(MutexState* state, MutexThread& self,
                                                uint32_t timeoutMs) {
  if (OwnedBy(state, self)) {
    uint32_t count = state->requestCount.load(std::memory_order_relaxed);
    if (count >= kMaxMutexRequests) return ERROR_TOO_MANY_SEM_REQUESTS;
    state->requestCount.store(count + 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  // Held by another: no spinning. A waiter that spins reads the lock word
  // while its owner works, so every request and release of a busy owner
  // misses the cache, and what it catches is a moment between an owner's
  // release and its next request; passing the mutex round costs more than
  // the sleep it saves. Sleepers leave the owner its run until it lets go
  // with them marked.
  return Wait(state, self, timeoutMs);
}

}  // namespace

// The thread-exit hook's part: a mutex this thread still owns is left for
// the next claimer as one whose owner died.
void AbandonMutexAtThreadExit(MutexState* state) {
  const MutexThread& self = CurrentMutexThread();
  uint64_t word = state->owner.load(std::memory_order_acquire);
  if (OwnerOf(word) != self.incarnation ||
      state->ownerThread.load(std::memory_order_relaxed) != self.number)
    return;  // not ours any more (judged gone, or a forked child's copy)
  state->ownerThread.store(0, std::memory_order_relaxed);
  // Owner pid, tid and count stay, so a query shows who left it.
  while (!state->owner.compare_exchange_weak(word, kMutexOwnerDied | (word & kMutexWaiters),
                                             std::memory_order_release))
    if (OwnerOf(word) != self.incarnation) return;
  if (word & kMutexWaiters) {
    state->wake.fetch_add(1, std::memory_order_seq_cst);
    FutexWake(&state->wake, 1);
  }
}

void InitMutexState(MutexState* state, bool shared) {
  new (&state->owner) std::atomic<uint64_t>(0);
  new (&state->wake) std::atomic<uint32_t>(0);
  new (&state->ownerThread) std::atomic<uint32_t>(0);
  new (&state->requestCount) std::atomic<uint32_t>(0);
  new (&state->ownerPid) std::atomic<uint32_t>(0);
  new (&state->ownerTid) std::atomic<uint32_t>(0);
  new (&state->heldIndex) std::atomic<uint32_t>(0);
  new (&state->ownerChanges) std::atomic<uint64_t>(0);
  state->shared = shared ? 1 : 0;
}

void DestroyMutexState(MutexState*) {}

bool MutexOwnedByCaller(MutexState* state) { return OwnedBy(state, CurrentMutexThread()); }

uint64_t MutexFenceToken(MutexState* state) {
  // Only a new owner moves the count, so the owner reads its own.
  return MutexOwnedByCaller(state) ? state->ownerChanges.load(std::memory_order_relaxed) : 0;
}

bool MutexHeldInThisProcess(void* opaque) {
  auto* state = static_cast<MutexState*>(opaque);
  return OwnerOf(state->owner.load(std::memory_order_acquire)) == CurrentMutexThread().incarnation;
}

uint32_t RequestMutex(MutexState* state, uint32_t timeoutMs) {
  MutexThread& self = CurrentMutexThread();
  uint64_t me = self.incarnation;
  // Nobody judges us gone while we own it: a shared mutex lives in a chunk
  // this process holds a slot of, and with it the lock that says it lives.
  uint64_t word = 0;
  if (__builtin_expect(state->owner.compare_exchange_strong(word, me, std::memory_order_acquire), 1))
    return BecomeOwner(state, self, NO_ERROR);
  return RequestTaken(state, self, timeoutMs);
}

uint32_t ReleaseMutex(MutexState* state) {
  MutexThread& self = CurrentMutexThread();
  uint32_t count = state->requestCount.load(std::memory_order_relaxed);
  if (OwnerOf(state->owner.load(std::memory_order_acquire)) != self.incarnation ||
      state->ownerThread.load(std::memory_order_relaxed) != self.number || count == 0)
    return ERROR_NOT_OWNER;
  if (count > 1) {
    state->requestCount.store(count - 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  NoteReleased(self, state);
  // Pid and tid stay: with the count 0 nobody shows them.
  state->requestCount.store(0, std::memory_order_relaxed);
  state->ownerThread.store(0, std::memory_order_relaxed);
  Unlock(state, 0);
  return NO_ERROR;
}

uint32_t QueryMutex(MutexState* state, uint32_t* pid, uint32_t* tid, uint32_t* count) {
  uint32_t c = state->requestCount.load(std::memory_order_acquire);
  uint32_t p = state->ownerPid.load(std::memory_order_relaxed);
  uint32_t t = state->ownerTid.load(std::memory_order_relaxed);
  uint64_t owner = OwnerOf(state->owner.load(std::memory_order_acquire));
  if (c == 0 || owner == 0) c = p = t = 0;
  if (pid) *pid = p;
  if (tid) *tid = t;
  if (count) *count = c;
  return c != 0 && OwnerGone(state, owner, true) ? ERROR_SEM_OWNER_DIED : NO_ERROR;
}

}  // namespace torvisk::platform::local::internal
