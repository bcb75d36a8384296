// SPDX-License-Identifier: MIT
// Threads of a process and descendants of a process, read from /proc.
#pragma once

#include <sys/types.h>

#include <vector>

namespace torvisk::platform {

// The thread ids of a process (its /proc/PID/task). False when the
// process does not exist or cannot be read.
bool ThreadsOf(pid_t pid, std::vector<pid_t>* threads);

// The process followed by all its descendants, parents before children.
// False when the process does not exist.
bool ProcessTreeOf(pid_t pid, std::vector<pid_t>* tree);

}  // namespace torvisk::platform
