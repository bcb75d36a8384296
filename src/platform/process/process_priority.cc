// SPDX-License-Identifier: MIT
#include "platform/process/process_priority.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/process/process_tree.h"

namespace {

using torvisk::platform::ThreadSchedule;

// The largest positive pid_t. Ids are compared with it before the cast, which could otherwise make
// them negative.
constexpr uint32_t kHighestId = 0x7FFFFFFFu;

// Reads the thread's state, works out the new class and level, and applies them. A regular thread
// at nice 0 has level 19; a delta of 5 with no class change makes it level 24, which is nice -5.
uint32_t ChangeThread(pid_t tid, uint32_t priorityClass, int32_t delta) {
  ThreadSchedule current;
  // A thread that ended since it was listed is passed over.
  if (!torvisk::platform::ReadThreadSchedule(tid, &current)) return NO_ERROR;
  const uint32_t now = torvisk::platform::PriorityOfSchedule(current);
  const uint32_t nowClass = now >> 8;
  const int32_t nowLevel = static_cast<int32_t>(now & 0xFF);
  const uint32_t newClass = priorityClass == PRTYC_NOCHANGE ? nowClass : priorityClass;
  // A change of class counts from level 0, so delta is then the new level itself: regular 19 moved
  // to time critical with delta 5 becomes level 5, and a negative delta gives 0.
  const int32_t base = newClass == nowClass ? nowLevel : 0;
  const int32_t newLevel = std::clamp(base + delta, 0, int32_t{PRTY_MAXLEVEL});
  // Besides saving the system calls, this leaves a state that the table only approximates alone: a
  // SCHED_BATCH thread reads as regular and stays SCHED_BATCH when nothing is to change.
  if (newClass == nowClass && newLevel == nowLevel) return NO_ERROR;
  uint32_t rc = torvisk::platform::ApplyThreadSchedule(
      tid, torvisk::platform::ScheduleForPriority(newClass, static_cast<uint32_t>(newLevel)));
  // The thread may also end between the read above and this change, which counts as done.
  return rc == ERROR_INVALID_THREADID ? NO_ERROR : rc;
}

uint32_t ChangeProcess(pid_t pid, uint32_t priorityClass, int32_t delta) {
  std::vector<pid_t> threads;
  if (!torvisk::platform::ThreadsOf(pid, &threads)) return ERROR_INVALID_PROCID;
  for (pid_t tid : threads) {
    uint32_t rc = ChangeThread(tid, priorityClass, delta);
    // The first refusal ends the walk; threads changed before it keep their new priority.
    if (rc != NO_ERROR) return rc;
  }
  return NO_ERROR;
}

// The task directory of /proc/self lists this process's threads only, so thread scope cannot reach
// into another process.
bool IsThreadOfThisProcess(pid_t tid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
  return access(path, F_OK) == 0;
}

uint32_t SetPriority(uint32_t scope, uint32_t priorityClass, int32_t delta, uint32_t id) {
  if (scope > PRTYS_THREAD) return ERROR_INVALID_SCOPE;
  if (priorityClass > PRTYC_FOREGROUNDSERVER) return ERROR_INVALID_PCLASS;
  if (delta < PRTYD_MINIMUM || delta > PRTYD_MAXIMUM) return ERROR_INVALID_PDELTA;
  if (scope == PRTYS_THREAD) {
    if (id > kHighestId) return ERROR_INVALID_THREADID;
    pid_t tid = id == 0 ? gettid() : static_cast<pid_t>(id);
    if (!IsThreadOfThisProcess(tid)) return ERROR_INVALID_THREADID;
    return ChangeThread(tid, priorityClass, delta);
  }
  if (id > kHighestId) return ERROR_INVALID_PROCID;
  pid_t pid = id == 0 ? getpid() : static_cast<pid_t>(id);
  if (scope == PRTYS_PROCESS) return ChangeProcess(pid, priorityClass, delta);
  std::vector<pid_t> tree;
  if (!torvisk::platform::ProcessTreeOf(pid, &tree)) return ERROR_INVALID_PROCID;
  for (size_t i = 0; i < tree.size(); ++i) {
    uint32_t rc = ChangeProcess(tree[i], priorityClass, delta);
    // A descendant that ended meanwhile is passed over.
    if (rc == ERROR_INVALID_PROCID && i > 0) continue;
    if (rc != NO_ERROR) return rc;
  }
  return NO_ERROR;
}

}  // namespace

// Running out of memory while the lists are built becomes a result code here. In a tree, processes
// already handled stay changed.
uint32_t DosSetPriority(uint32_t scope, uint32_t priorityClass, int32_t delta, uint32_t id) {
  try {
    return SetPriority(scope, priorityClass, delta, id);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
