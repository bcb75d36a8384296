// Who the caller is, and whether another process or thread still lives.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace torvisk::platform {

uint32_t SemCurrentPid();
uint32_t SemCurrentTid();

// The kernel's start time of the process (clock ticks since boot), or 0
// when it does not exist or has already ended (a zombie).
uint64_t SemProcessStartTime(uint32_t pid);

// True while the thread `tid` of this process runs.
bool SemOwnThreadAlive(uint32_t tid);

}  // namespace torvisk::platform
