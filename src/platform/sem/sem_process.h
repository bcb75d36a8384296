// SPDX-License-Identifier: MIT
// Who the caller is, and whether another process or thread still lives.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace torvisk::platform {

uint32_t SemCurrentPid();
uint32_t SemCurrentTid();

// This process's incarnation: a random 64-bit token, even and never below
// kSemMinIncarnation, chosen when first asked and again in a forked child.
// Unlike a pid it is never reused and means the same in every pid
// namespace, so "is it mine?" compares it.
uint64_t SemIncarnation();
// Half of it names the byte of a chunk file whose lock is the process's
// liveness there, which must lie past the file's slots.
constexpr uint64_t kSemMinIncarnation = uint64_t{1} << 24;

// A child forked without exec starts with a copy of the parent's memory
// and shares its open file descriptions, and with them the parent's locks:
// what it inherits of the semaphores is the parent's, never its own. Each
// part that keeps such state registers how a child forgets it, without
// closing, unlocking, releasing or removing anything of the parent's. The
// routines run in the child right after fork (one of the C library's fork
// handlers), in the order they were registered, on the child's only
// thread; they must not wait for any lock a thread of the parent may have
// held.
void SemOnForkedChild(void (*forget)());

// A child made without the C library's fork handlers (a raw clone or
// _Fork) is noticed where this is asked, at the namespace lock and at
// module end: true, with the routines run, when this process is not the
// one whose ids were kept.
bool SemNoticeFork();

// True when the process may run on more than one CPU, so spinning on a
// shared word can pay off. Read once.
bool SemMayRunOnSeveralCpus();

// The kernel's start time of the process (clock ticks since boot), or 0
// when it does not exist or has already ended (a zombie).
uint64_t SemProcessStartTime(uint32_t pid);

}  // namespace torvisk::platform
