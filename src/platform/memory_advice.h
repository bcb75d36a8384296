// SPDX-License-Identifier: MIT
// Hints to the kernel about how a process is about to use its memory.
#pragma once

#include <cstddef>

namespace torvisk::platform {

// The first `size` bytes at `start` are about to be written front to back
// for the first time: asks for large pages there, so that a big fresh
// buffer costs a few page faults instead of one per 4 KiB. Small ranges
// are left alone; the memory's contents and owner do not change.
void AdviseFreshWrite(void* start, size_t size);

}  // namespace torvisk::platform
