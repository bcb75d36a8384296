// SPDX-License-Identifier: MIT
// Small readers of the kernel's per-process files under /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace torvisk::platform {

// Reads a small file relative to a directory descriptor: all of it, or up
// to and with the first `stop` byte when one is given (-1: none). The
// per-process files used here (stat, cmdline) end at the first short read,
// which saves a second call. False (with errno) when it cannot be opened or
// read.
bool ReadFileAt(int dirFd, const char* path, std::string* out, int stop = -1);

// The fields of /proc/PID/stat the package uses.
struct ProcStat {
  std::string command;  // the kernel's command name (comm)
  char state = '?';     // R, S, D, Z (ended, not yet collected), ...
  pid_t parent = 0;
  unsigned long flags = 0;
};

// Parses the text of /proc/PID/stat. The command name may itself hold
// blanks and parentheses, so it ends at the last ')'.
bool ParseProcStat(const std::string& text, ProcStat* out);

// Kernel threads carry this task flag (PF_KTHREAD).
constexpr unsigned long kKernelThreadFlag = 0x00200000ul;

// Parses a directory entry name that is a process or task id (1 to
// 2^31 - 1, digits only); 0 for anything else.
pid_t ParseProcessId(const char* entryName);

// The numeric entries of a directory (the processes of /proc, the threads
// of /proc/PID/task), in directory order. False (with errno) when the
// directory cannot be opened.
bool ListProcessIds(const char* directory, std::vector<pid_t>* out);

}  // namespace torvisk::platform
