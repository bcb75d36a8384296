// SPDX-License-Identifier: MIT
// Changing the priority of threads, processes and process trees.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"
#include "platform/process/priority_map.h"

constexpr uint32_t PRTYS_PROCESS = 0;      // the process and all its threads
constexpr uint32_t PRTYS_PROCESSTREE = 1;  // the process and its descendants
constexpr uint32_t PRTYS_THREAD = 2;       // one thread of the calling process

constexpr int32_t PRTYD_MINIMUM = -31;
constexpr int32_t PRTYD_MAXIMUM = 31;

// Changes every thread in scope, each from its own current priority (see
// the table in priority_map.h): class PRTYC_NOCHANGE, or the class the
// thread has, moves its level by delta; another class puts the thread at
// level 0 of that class, then moves it by delta. Levels stop at 0 and 31.
// Id 0 is the calling process (scopes P and R) or thread (scope T); a
// thread id must name a thread of the calling process.
//
// Results: NO_ERROR; ERROR_INVALID_SCOPE, ERROR_INVALID_PCLASS,
// ERROR_INVALID_PDELTA for arguments out of range; ERROR_INVALID_PROCID
// (no such process) and ERROR_INVALID_THREADID (no such thread in this
// process); ERROR_ACCESS_DENIED when the kernel refuses a change for lack of
// privilege. The walk stops at the first refused thread; threads before it
// keep their new priority.
uint32_t DosSetPriority(uint32_t scope, uint32_t priorityClass, int32_t delta, uint32_t id);
