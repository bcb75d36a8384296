// SPDX-License-Identifier: MIT
// The shared state of a 16-bit system semaphore.
#pragma once

#include <atomic>
#include <cstdint>

namespace torvisk::platform::local::internal {

struct SystemSem16State {
  std::atomic<uint64_t> holder;     // holder's process incarnation; 0 when clear
  std::atomic<uint32_t> wake;       // moves on at each clear; bit 31: someone sleeps
  std::atomic<uint32_t> holderPid;  // for display only
  std::atomic<uint64_t> holderChanges;  // moved on by each new holder: its fencing token
};

}  // namespace torvisk::platform::local::internal
