// SPDX-License-Identifier: MIT
// Who the caller is, and whether another process or thread still lives.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace torvisk::platform {

uint32_t SemCurrentPid();
uint32_t SemCurrentTid();

// This process's incarnation: a random 64-bit token, even and never below
// 16, chosen when first asked and again in a forked child. Unlike a pid it
// is never reused and means the same in every pid namespace, so "is it
// mine?" compares it.
uint64_t SemIncarnation();

// True when the process may run on more than one CPU, so spinning on a
// shared word can pay off. Read once.
bool SemMayRunOnSeveralCpus();

// The kernel's start time of the process (clock ticks since boot), or 0
// when it does not exist or has already ended (a zombie).
uint64_t SemProcessStartTime(uint32_t pid);

}  // namespace torvisk::platform
