// SPDX-License-Identifier: MIT
// Which 32-bit mutexes each thread owns, so that a thread that ends while
// it holds some (its process living on) leaves them marked as left by a
// dead owner instead of held for ever. Also each thread's own number,
// which with the process incarnation says which thread owns a mutex.
#pragma once

#include <cstdint>

namespace torvisk::platform {

struct MutexState;

// This thread's number: never 0, not shared with another thread of this
// process while both live. Kept by a forked child's only thread (the
// incarnation tells parent and child apart).
uint32_t MutexThreadNumber();

// Records that the calling thread became the owner; false when the record
// could not be made (out of memory).
bool NoteMutexHeld(MutexState* state);
// The calling thread let go of it for good.
void NoteMutexReleased(MutexState* state);

}  // namespace torvisk::platform
