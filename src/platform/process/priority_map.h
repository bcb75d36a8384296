// SPDX-License-Identifier: MIT
// The original system's priority classes and levels on Linux scheduling.
//
// One table, used both ways, so a priority that is set reads back the same:
//
//   class              level L (0..31)   Linux thread state
//   idle time (1)      L                 SCHED_IDLE,  nice 19 - L
//   regular (2)        L                 SCHED_OTHER, nice 19 - L
//   time critical (3)  L                 SCHED_FIFO,  real-time priority 33 + L
//   foreground srv (4) L                 SCHED_RR,    real-time priority 1 + L
//
// Higher levels and classes are more urgent, as on the original system:
// idle < regular < foreground server < time critical. A thread at the
// default nice value 0 reads as regular level 19. States the table does
// not produce read as the nearest entry: SCHED_BATCH as regular, nice
// values below -12 as level 31, real-time priorities outside a class's
// range as its lowest or highest level, SCHED_DEADLINE as time critical 31.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/os2_types.h"

constexpr uint32_t PRTYC_NOCHANGE = 0;
constexpr uint32_t PRTYC_IDLETIME = 1;
constexpr uint32_t PRTYC_REGULAR = 2;
constexpr uint32_t PRTYC_TIMECRITICAL = 3;
constexpr uint32_t PRTYC_FOREGROUNDSERVER = 4;

constexpr uint32_t PRTY_MAXLEVEL = 31;

namespace torvisk::platform {

// A thread's scheduling state, as far as the table uses it.
struct ThreadSchedule {
  int policy = 0;      // SCHED_OTHER, SCHED_IDLE, SCHED_FIFO, SCHED_RR, ...
  int nice = 0;        // for SCHED_OTHER, SCHED_BATCH and SCHED_IDLE
  int rtPriority = 0;  // for SCHED_FIFO and SCHED_RR
};

// The state for a class (1 to 4) and level (0 to 31, larger levels are cut).
ThreadSchedule ScheduleForPriority(uint32_t priorityClass, uint32_t level);

// The priority of a state, as class << 8 | level.
uint32_t PriorityOfSchedule(const ThreadSchedule& schedule);

// Reads a thread's state; false (with errno) when the thread is gone.
bool ReadThreadSchedule(pid_t tid, ThreadSchedule* schedule);

// Gives a thread a state. NO_ERROR; ERROR_ACCESS_DENIED when the kernel
// refuses it for lack of privilege (the thread keeps its old state);
// ERROR_INVALID_THREADID when the thread is gone.
uint32_t ApplyThreadSchedule(pid_t tid, const ThreadSchedule& schedule);

}  // namespace torvisk::platform

// The priority of a thread (a Linux task id) as class << 8 | level; the
// calling thread when tid is 0.
uint32_t QueryThreadPriority(pid_t tid);
