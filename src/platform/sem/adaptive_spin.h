// SPDX-License-Identifier: MIT
// Spinning on a shared word before sleeping in the kernel, with a bound
// that adapts to how long the word took to change lately: a partner that
// answers within microseconds is met without two cross-CPU wake-ups, and
// a holder that keeps the semaphore long soon costs a waiter almost no
// spinning at all. Never spins when the process is pinned to one CPU.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/sem/sem_process.h"

namespace torvisk::platform {

constexpr uint32_t kMaxSpin = 4000;    // iterations: tens of microseconds
constexpr uint32_t kInitialSpin = 1000;
// The least it learns down to: enough to notice a partner that got quick.
constexpr uint32_t kMinSpin = 32;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Spins until done() or the bound; `estimate` is the shared learning
// state (0 means "not learnt yet"). True when done() came true.
template <typename Done>
bool SpinUntil(std::atomic<uint32_t>* estimate, Done done, uint32_t maxSpin = kMaxSpin) {
  if (!SemMayRunOnSeveralCpus()) return false;
  uint32_t learnt = estimate->load(std::memory_order_relaxed);
  if (learnt == 0) learnt = kInitialSpin < maxSpin ? kInitialSpin : maxSpin / 2;
  uint32_t limit = learnt * 2 + 64;
  if (limit > maxSpin) limit = maxSpin;
  for (uint32_t i = 0; i < limit; ++i) {
    if (done()) {
      // Move towards what it took.
      int32_t step = (static_cast<int32_t>(i) - static_cast<int32_t>(learnt)) / 4;
      uint32_t next = static_cast<uint32_t>(static_cast<int32_t>(learnt) + step);
      estimate->store(next < kMinSpin ? kMinSpin : next, std::memory_order_relaxed);
      return true;
    }
    CpuRelax();
  }
  // Missed: spin less next time, so long holds cost no CPU.
  uint32_t next = learnt - learnt / 8;
  estimate->store(next < kMinSpin ? kMinSpin : next, std::memory_order_relaxed);
  return false;
}

}  // namespace torvisk::platform
