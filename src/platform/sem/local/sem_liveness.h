// SPDX-License-Identifier: MIT
// Whether the process of an incarnation still lives, judged without pids:
// each process that may be seen as a holder keeps a file named after its
// incarnation in the user's directory, with an exclusive lock on it for as
// long as it lives. The kernel drops the lock when the process dies, in
// whatever pid namespace either side runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace torvisk::platform::local::internal {

// Makes sure this incarnation's file exists and is locked. Must succeed
// before the incarnation is recorded anywhere as a holder.
uint32_t SemPublishLiveness();

// The incarnation whose file is published (0: none), so that a request can
// see without a call that nothing needs doing.
extern std::atomic<uint64_t> g_semLivenessPublished;
inline uint32_t SemEnsureLiveness(uint64_t incarnation) {
  if (g_semLivenessPublished.load(std::memory_order_acquire) == incarnation) return 0;
  return SemPublishLiveness();
}

// True while the incarnation's process lives (its file is locked). A file
// that is missing or unlocked means gone; an unlocked one is removed.
bool SemIncarnationAlive(uint64_t incarnation);

// As SemIncarnationAlive, but a process this thread saw alive within the
// last few milliseconds is taken as alive without asking again, unless
// `fresh`: a waiter that meets the same owners over and over pays for one
// look per owner, and learns of a death at most that much later.
bool SemIncarnationSeenAlive(uint64_t incarnation, bool fresh);

// Removes this incarnation's file (module end, process exit).
void SemWithdrawLiveness();

}  // namespace torvisk::platform::local::internal
