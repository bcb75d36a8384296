// The original system's priority classes and levels on Linux scheduling.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/os2_types.h"

constexpr uint32_t PRTYC_NOCHANGE = 0;
constexpr uint32_t PRTYC_IDLETIME = 1;
constexpr uint32_t PRTYC_REGULAR = 2;
constexpr uint32_t PRTYC_TIMECRITICAL = 3;
constexpr uint32_t PRTYC_FOREGROUNDSERVER = 4;

// The priority of a thread (a Linux task id) as class << 8 | level; the
// calling thread when tid is 0.
uint32_t QueryThreadPriority(pid_t tid);
