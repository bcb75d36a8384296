// SPDX-License-Identifier: MIT
// Whose a process is.
#pragma once

#include "platform/os2_types.h"

namespace torvisk::platform {

// True when the process runs with the caller's own real and effective
// user ids (the Uid line of /proc/PID/status). A process that is gone or
// cannot be read is not the caller's.
bool IsCallersOwnProcess(PID pid);

}  // namespace torvisk::platform
