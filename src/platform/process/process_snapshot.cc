// SPDX-License-Identifier: MIT
#include "platform/process/process_snapshot.h"

#include <dirent.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/process/proc_files.h"

namespace torvisk::platform {
namespace {

// A program whose file was replaced or removed while it runs still runs
// that program; the kernel marks its link with this suffix.
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool CommandLineProgram(int procFd, const char* path, std::string* program) {
  std::string text;
  if (!ReadFileAt(procFd, path, &text, '\0')) return false;
  return ProgramOfCommandLine(std::move(text), program);
}

// The program module of one process; false when it has none (a kernel
// thread, a process that has ended) or is gone.
bool ProgramOf(int procFd, pid_t pid, std::string* program) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/exe", static_cast<int>(pid));
  char target[PATH_MAX];
  ssize_t n = readlinkat(procFd, path, target, sizeof target);
  if (n > 0 && static_cast<size_t>(n) < sizeof target) {
    program->assign(target, static_cast<size_t>(n));
    StripDeletedSuffix(program);
    return true;
  }
  // Not there: no program file at all, which is a kernel thread or a
  // process that has ended (its exit is not yet collected).
  if (n < 0 && errno == ENOENT) return false;
  // Not readable: another user's process, or (to an unprivileged caller)
  // a kernel thread, whose command line is empty.
  std::snprintf(path, sizeof path, "%d/cmdline", static_cast<int>(pid));
  if (CommandLineProgram(procFd, path, program)) return true;
  std::string text;
  std::snprintf(path, sizeof path, "%d/stat", static_cast<int>(pid));
  ProcStat stat;
  if (!ReadFileAt(procFd, path, &text) || !ParseProcStat(text, &stat)) return false;
  // An ended process that is not yet collected runs no program any more.
  if ((stat.flags & kKernelThreadFlag) || stat.command.empty() || stat.state == 'Z' ||
      stat.state == 'X')
    return false;
  *program = std::move(stat.command);
  return true;
}

uint32_t ResultOfErrno(int error) {
  if (error == EACCES || error == EPERM) return ERROR_ACCESS_DENIED;
  if (error == ENOMEM) return ERROR_NOT_ENOUGH_MEMORY;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

void StripDeletedSuffix(std::string* path) {
  if (path->size() > kDeletedSuffix.size() &&
      std::string_view(*path).substr(path->size() - kDeletedSuffix.size()) == kDeletedSuffix)
    path->resize(path->size() - kDeletedSuffix.size());
}

bool ProgramOfCommandLine(std::string text, std::string* program) {
  text.resize(std::min(text.size(), text.find('\0')));
  if (text.empty()) return false;
  *program = std::move(text);
  return true;
}

uint32_t TakeProcessSnapshot(ProcessSnapshot* snapshot) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return ResultOfErrno(errno);
  int procFd = dirfd(dir.get());
  // Without the process file system mounted there is nothing to read,
  // which is a failure, not a system without processes.
  struct statfs fs;
  if (fstatfs(procFd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return ERROR_FILE_NOT_FOUND;
  try {
    snapshot->processes.clear();
    snapshot->modules.clear();
    std::unordered_map<std::string, uint32_t> moduleIndex;
    std::string program;
    while (dirent* entry = readdir(dir.get())) {
      pid_t pid = ParseProcessId(entry->d_name);
      if (pid == 0 || !ProgramOf(procFd, pid, &program)) continue;
      auto [it, added] =
          moduleIndex.try_emplace(program, static_cast<uint32_t>(snapshot->modules.size()));
      if (added) snapshot->modules.push_back(program);
      snapshot->processes.push_back({static_cast<PID>(pid), it->second});
    }
  } catch (const std::bad_alloc&) {
    snapshot->processes.clear();
    snapshot->modules.clear();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return NO_ERROR;
}

}  // namespace torvisk::platform
