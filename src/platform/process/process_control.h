// SPDX-License-Identifier: MIT
// Ending processes.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

constexpr uint32_t DKP_PROCESSTREE = 0;  // the process and its descendants
constexpr uint32_t DKP_PROCESS = 1;      // this process only

// Asks a process (or a process tree) to end: SIGTERM, which the process
// may catch to clean up. Id 0 and ids outside the positive process-id range
// are refused with ERROR_INVALID_PROCID and never reach kill(), where they
// would mean a process group or every process. Results: NO_ERROR;
// ERROR_INVALID_PROCID (no such process, or an id refused);
// ERROR_ACCESS_DENIED (the process may not be signalled);
// ERROR_INVALID_PARAMETER (an unknown action).
uint32_t DosKillProcess(uint32_t action, PID pid);
