// SPDX-License-Identifier: MIT
#include "platform/sem/local/mutex_thread_holds.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "platform/sem/local/mutex_state.h"
#include "platform/sem/sem_process.h"

namespace torvisk::platform::local::internal {

// Defined beside the lock word: marks one mutex of the ending thread.
void AbandonMutexAtThreadExit(MutexState* state);

__thread MutexThread t_mutexThread = {0, 0, 0, 0, 0, 0, false, nullptr};

namespace {

std::atomic<uint32_t> g_nextThreadNumber{1};

struct ThreadExitHook {
  ~ThreadExitHook() {
    MutexThread& self = t_mutexThread;
    // Last first: a nested pattern of claims is undone as it was made.
    while (self.heldCount > 0) AbandonMutexAtThreadExit(self.held[--self.heldCount]);
    free(self.held);
    self.held = nullptr;
    self.heldCapacity = 0;
    // Holds made after this (at process exit, after this thread's
    // thread-locals went) are recorded without a hook: the process ends.
  }
};

// The child's one thread holds nothing (the parent's mutexes stay the
// parent's) and is of another incarnation with another pid; its list is
// emptied, not freed, so that later holds reuse it.
void ForgetInChild() {
  t_mutexThread.heldCount = 0;
  t_mutexThread.incarnation = 0;
}
struct MutexThreadForkHook {
  MutexThreadForkHook() { pthread_atfork(nullptr, nullptr, ForgetInChild); }
} g_mutexThreadForkHook;

}  // namespace

MutexThread& FillMutexThread() {
  MutexThread& self = t_mutexThread;
  if (self.number == 0) {
    uint32_t number;
    do number = g_nextThreadNumber.fetch_add(1, std::memory_order_relaxed);
    while (number == 0);
    self.number = number;
  }
  self.pid = SemCurrentPid();
  self.tid = SemCurrentTid();
  self.incarnation = SemIncarnation();
  return self;
}

bool NoteMutexHeldSlow(MutexThread& self, MutexState* state) {
  uint32_t capacity = self.heldCapacity == 0 ? 16 : self.heldCapacity * 2;
  if (capacity <= self.heldCapacity) return false;
  void* items = realloc(self.held, capacity * sizeof(MutexState*));
  if (!items) return false;
  self.held = static_cast<MutexState**>(items);
  self.heldCapacity = capacity;
  if (!self.hookArmed) {
    self.hookArmed = true;
    static thread_local ThreadExitHook hook;
    (void)hook;
  }
  state->heldIndex.store(self.heldCount, std::memory_order_relaxed);
  self.held[self.heldCount++] = state;
  return true;
}

void NoteMutexReleasedSlow(MutexThread& self, MutexState* state) {
  // The index is only a hint (it lives in shared memory).
  uint32_t i = self.heldCount;
  while (i-- > 0)
    if (self.held[i] == state) break;
  if (i >= self.heldCount) return;
  MutexState* last = self.held[--self.heldCount];
  self.held[i] = last;
  last->heldIndex.store(i, std::memory_order_relaxed);
}

}  // namespace torvisk::platform::local::internal
