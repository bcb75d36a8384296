// SPDX-License-Identifier: MIT
#include "platform/process/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/process/proc_files.h"

namespace torvisk::platform {

// Lists the threads of a process and gathers a process's descendants from /proc. The tree is built
// in two passes: one scan of /proc records which parent each process has, then the result list is
// expanded from the root through that map. Results go into the caller's vector, and the bool tells
// whether they count.
bool ThreadsOf(pid_t pid, std::vector<pid_t>* threads) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  return ListProcessIds(path, threads) && !threads->empty();
}

bool ProcessTreeOf(pid_t pid, std::vector<pid_t>* tree) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return false;
  int procFd = dirfd(dir.get());
  char path[32];
  std::snprintf(path, sizeof path, "%d", static_cast<int>(pid));
  struct stat info;
  if (fstatat(procFd, path, &info, 0) != 0) return false;

  std::unordered_multimap<pid_t, pid_t> children;
  std::string text;
  ProcStat stat;
  while (dirent* entry = readdir(dir.get())) {
    pid_t child = ParseProcessId(entry->d_name);
    if (child == 0) continue;
    std::snprintf(path, sizeof path, "%d/stat", static_cast<int>(child));
    // A process that ends during the scan fails the read and is skipped. The root is not recorded
    // as a child, so the walk below cannot append it again.
    if (ReadFileAt(procFd, path, &text) && ParseProcStat(text, &stat) && child != pid)
      children.emplace(stat.parent, child);
  }
  tree->assign(1, pid);
  // The vector is its own breadth-first queue, growing while i advances. It is indexed afresh
  // because push_back may move the elements.
  for (size_t i = 0; i < tree->size(); ++i) {
    auto range = children.equal_range((*tree)[i]);
    for (auto it = range.first; it != range.second; ++it) tree->push_back(it->second);
  }
  return true;
}

}  // namespace torvisk::platform
