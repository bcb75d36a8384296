// SPDX-License-Identifier: MIT
// What a thread is to the 32-bit mutexes: its own number (which, with the
// process incarnation, says which thread owns a mutex), the ids it shows,
// and which mutexes it owns, so that a thread that ends while it holds
// some (its process living on) leaves them marked as left by a dead owner
// instead of held for ever. Kept in one plain thread-local block, filled
// on first use and again in a forked child, so that a request asks for
// none of it by a call.
#pragma once

#include <cstdint>

namespace torvisk::platform::local::internal {

struct MutexState;

struct MutexThread {
  uint64_t incarnation;  // the process's, as of this thread's last fill; 0: not filled
  uint32_t number;       // never 0; not shared with another live thread of the process
  uint32_t pid;          // for display
  uint32_t tid;
  uint32_t heldCount;
  uint32_t heldCapacity;
  bool hookArmed;
  MutexState** held;
};

extern __thread MutexThread t_mutexThread;

MutexThread& FillMutexThread();

inline MutexThread& CurrentMutexThread() {
  MutexThread& self = t_mutexThread;
  if (__builtin_expect(self.incarnation == 0, 0)) return FillMutexThread();
  return self;
}

inline uint32_t MutexThreadNumber() { return CurrentMutexThread().number; }

// Records that the calling thread became the owner; false when the record
// could not be made (out of memory).
bool NoteMutexHeldSlow(MutexThread& self, MutexState* state);
void NoteMutexReleasedSlow(MutexThread& self, MutexState* state);

}  // namespace torvisk::platform::local::internal
