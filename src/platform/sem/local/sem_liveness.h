// SPDX-License-Identifier: MIT
// Whether the process of an incarnation still lives, judged without pids
// and without any path. A process that holds a slot of a chunk file holds,
// through its own open description of that file, an exclusive lock on the
// byte its incarnation names (SemLivenessByte, sem_chunk_layout.h); the
// kernel drops it when the process dies, in whatever pid namespace either
// side runs. A peer asks through its own descriptor of the same file, the
// one the lock word naming the owner is mapped from, so nothing done to
// the directory's names (a file deleted, replaced or linked, the directory
// itself removed) makes a live process look dead or hides a death.
#pragma once

#include <cstdint>

namespace torvisk::platform::local::internal {

// True while the incarnation's process lives, asked of the chunk file
// that `state` (an address in a mapped chunk) lives in. When that cannot
// be told (not in a chunk, the probe failed) it is taken as alive.
bool SemIncarnationAlive(uint64_t incarnation, const void* state);

// As SemIncarnationAlive, but a process this thread saw alive within the
// last few milliseconds is taken as alive without asking again, unless
// `fresh`: a waiter that meets the same owners over and over pays for one
// look per owner, and learns of a death at most that much later.
bool SemIncarnationSeenAlive(uint64_t incarnation, const void* state, bool fresh);

// Gives up this process's liveness locks (module end): what its threads
// still own may then be taken by others as left by a dead owner. A slot
// held afterwards takes them again.
void SemWithdrawLiveness();

}  // namespace torvisk::platform::local::internal
