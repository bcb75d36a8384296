// SPDX-License-Identifier: MIT
// Liveness files of processes that were killed: nothing refers to the file
// of a process killed while it held nothing, so no waiter ever finds it
// unlocked and removes it. Each process walks the directory a few entries
// at a time, under the namespace lock, and removes those nobody locks.
#pragma once

namespace torvisk::platform::local::internal {

// How many directory entries each create looks at.
constexpr int kLivenessSweepEntries = 32;

// Reads the next `entries` entries of the directory (starting over at its
// end) and removes the liveness files among them that no process locks.
// Run under the namespace lock.
void SweepLivenessFiles(int directory, int entries);

}  // namespace torvisk::platform::local::internal
