// SPDX-License-Identifier: MIT
#include "platform/process/process_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process/proc_files.h"

namespace torvisk::platform {

bool IsCallersOwnProcess(PID pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%u/status", static_cast<unsigned>(pid));
  std::string text;
  if (!ReadFileAt(AT_FDCWD, path, &text)) return false;
  // "Uid:" real, effective, saved, file system.
  size_t at = text.find("\nUid:");
  if (at == std::string::npos) return false;
  // The 5 skips the newline and "Uid:"; strtoul itself passes over the blanks before each number.
  const char* p = text.c_str() + at + 5;
  char* end = nullptr;
  unsigned long real = std::strtoul(p, &end, 10);
  if (end == p) return false;
  p = end;
  unsigned long effective = std::strtoul(p, &end, 10);
  if (end == p) return false;
  // Both ids must match: for a caller running as 1000/1000, a set-user-ID process with real 1000
  // and effective 0 is not its own.
  return real == getuid() && effective == geteuid();
}

}  // namespace torvisk::platform
