// SPDX-License-Identifier: MIT
// Finds the running processes of programs named without path or extension.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

namespace torvisk {

// The scan's result when nothing matched: no Linux process has this id.
constexpr PID NoProcessFound = 0xFFFFFFFFu;

// Called for every (process, name) match. `name` is the very pointer from
// the list that matched. Return non-zero to go on comparing the remaining
// names with this process, zero to skip them (the walk goes on).
using ProcessFoundCallback = int (*)(PID pid, const char* name, void* context);

// Non-zero when the program file name matches the program name.
using ModuleMatcher = int (*)(const char* moduleFileName, const char* programName);

// Base name of the file (after the last '/'), compared case-insensitively
// with the program name, up to a '.' or the end of the base name.
int ModuleNameMatches(const char* moduleFileName, const char* programName);

// One snapshot per call. Returns the id of the last match, or NoProcessFound.
PID ScanProcesses(const char* const* names, uint32_t count, ProcessFoundCallback callback,
                  void* context, ModuleMatcher matches);

}  // namespace torvisk
