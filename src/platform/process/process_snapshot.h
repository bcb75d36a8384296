// SPDX-License-Identifier: MIT
// The system's processes and their program modules at one instant, read
// from /proc: the service the process scan is built on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os2_types.h"

namespace torvisk::platform {

struct SnapshotProcess {
  PID pid;
  uint32_t module;  // index into ProcessSnapshot::modules
};

struct ProcessSnapshot {
  // In the order of the system's process list (ascending ids).
  std::vector<SnapshotProcess> processes;
  // One entry per distinct program file, in order of first appearance.
  std::vector<std::string> modules;
};

// Fills the snapshot with every process that runs a program. A process's
// module is its executable file (/proc/PID/exe); where that cannot be read
// (another user's process) the program path of its command line, else the
// kernel's command name. Kernel threads have no program and are left out,
// as are processes that have ended but are not yet collected (zombies). Returns NO_ERROR, or ERROR_ACCESS_DENIED / ERROR_FILE_NOT_FOUND
// when /proc cannot be read, ERROR_NOT_ENOUGH_MEMORY when the snapshot
// does not fit in memory.
uint32_t TakeProcessSnapshot(ProcessSnapshot* snapshot);

// The text of an exe link as the program's path: without the " (deleted)"
// that the kernel adds when the program file was removed or replaced.
void StripDeletedSuffix(std::string* path);

// The program of a command line's text (/proc/PID/cmdline): its first
// string, as the process was started. False when that is empty.
bool ProgramOfCommandLine(std::string text, std::string* program);

}  // namespace torvisk::platform
