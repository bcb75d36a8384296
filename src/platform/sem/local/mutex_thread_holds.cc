// SPDX-License-Identifier: MIT
#include "platform/sem/local/mutex_thread_holds.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "platform/sem/local/mutex_core.h"

namespace torvisk::platform {

// Defined beside the lock word: marks one mutex of the ending thread.
void AbandonMutexAtThreadExit(MutexState* state);

namespace {

std::atomic<uint32_t> g_nextThreadNumber{1};
thread_local uint32_t t_threadNumber = 0;

// A plain array behind plain thread-locals, so that a thread that never
// holds a mutex pays nothing; the exit hook is armed with the first hold.
struct HeldList {
  MutexState** items;
  uint32_t size;
  uint32_t capacity;
};
thread_local HeldList t_held = {nullptr, 0, 0};
thread_local bool t_hookArmed = false;

struct ThreadExitHook {
  ~ThreadExitHook() {
    // Last first: a nested pattern of claims is undone as it was made.
    while (t_held.size > 0) AbandonMutexAtThreadExit(t_held.items[--t_held.size]);
    free(t_held.items);
    t_held = {nullptr, 0, 0};
    // Holds made after this (at process exit, after this thread's
    // thread-locals went) are recorded without a hook: the process ends.
  }
};

// The child's one thread holds nothing (the parent's mutexes stay the
// parent's); its list is emptied, not freed, so that later holds reuse it.
void ForgetHoldsInChild() { t_held.size = 0; }
struct HoldsForkHook {
  HoldsForkHook() { pthread_atfork(nullptr, nullptr, ForgetHoldsInChild); }
} g_holdsForkHook;

bool Grow() {
  uint32_t capacity = t_held.capacity == 0 ? 16 : t_held.capacity * 2;
  if (capacity <= t_held.capacity) return false;
  void* items = realloc(t_held.items, capacity * sizeof(MutexState*));
  if (!items) return false;
  t_held.items = static_cast<MutexState**>(items);
  t_held.capacity = capacity;
  if (!t_hookArmed) {
    t_hookArmed = true;
    static thread_local ThreadExitHook hook;
    (void)hook;
  }
  return true;
}

}  // namespace

uint32_t MutexThreadNumber() {
  uint32_t number = t_threadNumber;
  if (number != 0) return number;
  do number = g_nextThreadNumber.fetch_add(1, std::memory_order_relaxed);
  while (number == 0);
  t_threadNumber = number;
  return number;
}

bool NoteMutexHeld(MutexState* state) {
  if (t_held.size == t_held.capacity && !Grow()) return false;
  state->heldIndex.store(t_held.size, std::memory_order_relaxed);
  t_held.items[t_held.size++] = state;
  return true;
}

void NoteMutexReleased(MutexState* state) {
  uint32_t i = state->heldIndex.load(std::memory_order_relaxed);
  if (i >= t_held.size || t_held.items[i] != state) {
    // The index is only a hint (it lives in shared memory).
    for (i = t_held.size; i-- > 0;)
      if (t_held.items[i] == state) break;
    if (i >= t_held.size) return;
  }
  MutexState* last = t_held.items[--t_held.size];
  t_held.items[i] = last;
  last->heldIndex.store(i, std::memory_order_relaxed);
}

}  // namespace torvisk::platform
