// SPDX-License-Identifier: MIT
// Thin wrappers over the futex system call. Words live in shared mappings,
// so the process-private flag is never used.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace torvisk::platform {

enum class FutexWaitResult { kWoken, kTimedOut, kInterrupted };

// Sleeps while *word == expected, until the absolute CLOCK_MONOTONIC deadline.
// A deadline is always given: a timed futex wait is never restarted behind
// our back, so a signal handler that ran shows up as kInterrupted.
inline FutexWaitResult FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected,
                                      const timespec& deadline) {
  long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET, expected,
                    &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  if (rc == 0) return FutexWaitResult::kWoken;
  if (errno == ETIMEDOUT) return FutexWaitResult::kTimedOut;
  if (errno == EINTR) return FutexWaitResult::kInterrupted;
  return FutexWaitResult::kWoken;  // EAGAIN: the word already changed
}

// Wakes up to `count` sleepers; returns how many were woken.
inline int FutexWake(std::atomic<uint32_t>* word, int count = INT_MAX) {
  long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr,
                    nullptr, 0);
  return rc < 0 ? 0 : static_cast<int>(rc);
}

}  // namespace torvisk::platform
