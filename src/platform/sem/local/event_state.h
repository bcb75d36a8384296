// SPDX-License-Identifier: MIT
// The state of a 32-bit event semaphore: one futex word holding the posted
// flag, a post generation and the post count, and the kind beside it.
//
// Waiters keep nothing in the shared state but one "someone may sleep" bit
// (a waiter killed mid-wait leaves at most one needless wake-up behind),
// and a poster never waits for a waiter. A post, reset or query when
// nobody sleeps makes no system call.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sem/local/sem_chunk_layout.h"

namespace torvisk::platform::local::internal {

struct EventState {
  std::atomic<uint32_t> word;
  uint32_t attributes;  // DCE_POSTONE / DCE_AUTORESET, fixed at creation
  std::atomic<uint32_t> spinEstimate;
};

constexpr uint32_t kMaxEventPosts = 65535;

void InitEventState(EventState* state, uint32_t attributes, bool posted);

// 0, ERROR_ALREADY_POSTED (counted all the same), ERROR_TOO_MANY_POSTS.
uint32_t PostEvent(EventState* state);
// 0 with the count cleared, or ERROR_ALREADY_RESET with 0.
uint32_t ResetEvent(EventState* state, uint32_t* postCount);
uint32_t QueryEvent(EventState* state, uint32_t* postCount);
// 0, ERROR_TIMEOUT, ERROR_INTERRUPT (a stop signal arrived), or
// ERROR_INVALID_DATA once `seal` (when given) shows the state damaged.
uint32_t WaitEvent(EventState* state, uint32_t timeoutMs, const SemSeal* seal = nullptr);

}  // namespace torvisk::platform::local::internal
