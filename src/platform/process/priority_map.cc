// SPDX-License-Identifier: MIT
#include "platform/process/priority_map.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvisk::platform {
namespace {

constexpr int kTopNice = 19;             // nice of level 0 in the nice classes
constexpr int kRoundRobinBase = 1;       // real-time priority of S 00
constexpr int kFirstInFirstOutBase = 33; // real-time priority of T 00

uint32_t Encode(uint32_t priorityClass, int level) {
  return priorityClass << 8 | static_cast<uint32_t>(std::clamp(level, 0, int{PRTY_MAXLEVEL}));
}

bool SetNice(pid_t tid, int nice) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

bool SetPolicy(pid_t tid, int policy, int rtPriority) {
  sched_param param{};
  param.sched_priority = rtPriority;
  return sched_setscheduler(tid, policy, &param) == 0;
}

uint32_t ResultOfErrno(int error) {
  if (error == EPERM || error == EACCES) return ERROR_ACCESS_DENIED;
  if (error == ESRCH) return ERROR_INVALID_THREADID;
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

ThreadSchedule ScheduleForPriority(uint32_t priorityClass, uint32_t level) {
  const int l = static_cast<int>(std::min(level, PRTY_MAXLEVEL));
  ThreadSchedule s;
  switch (priorityClass) {
    case PRTYC_IDLETIME:
      s.policy = SCHED_IDLE;
      s.nice = kTopNice - l;
      break;
    case PRTYC_TIMECRITICAL:
      s.policy = SCHED_FIFO;
      s.rtPriority = kFirstInFirstOutBase + l;
      break;
    case PRTYC_FOREGROUNDSERVER:
      s.policy = SCHED_RR;
      s.rtPriority = kRoundRobinBase + l;
      break;
    default:
      s.policy = SCHED_OTHER;
      s.nice = kTopNice - l;
      break;
  }
  return s;
}

uint32_t PriorityOfSchedule(const ThreadSchedule& s) {
  switch (s.policy) {
    case SCHED_FIFO:
      return Encode(PRTYC_TIMECRITICAL, s.rtPriority - kFirstInFirstOutBase);
    case SCHED_RR:
      return Encode(PRTYC_FOREGROUNDSERVER, s.rtPriority - kRoundRobinBase);
    case SCHED_IDLE:
      return Encode(PRTYC_IDLETIME, kTopNice - s.nice);
    case SCHED_OTHER:
    case SCHED_BATCH:
      return Encode(PRTYC_REGULAR, kTopNice - s.nice);
    default:  // SCHED_DEADLINE: above every fixed priority
      return Encode(PRTYC_TIMECRITICAL, PRTY_MAXLEVEL);
  }
}

bool ReadThreadSchedule(pid_t tid, ThreadSchedule* schedule) {
  int policy = sched_getscheduler(tid);
  if (policy < 0) return false;
  schedule->policy = policy & ~SCHED_RESET_ON_FORK;
  sched_param param{};
  if (sched_getparam(tid, &param) != 0) return false;
  schedule->rtPriority = param.sched_priority;
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return false;
  schedule->nice = nice;
  return true;
}

uint32_t ApplyThreadSchedule(pid_t tid, const ThreadSchedule& wanted) {
  ThreadSchedule old;
  if (!ReadThreadSchedule(tid, &old)) return ResultOfErrno(errno);
  const bool realTime = wanted.policy == SCHED_FIFO || wanted.policy == SCHED_RR;
  if (realTime) {
    // The nice value means nothing under a real-time policy: left as it is.
    if (!SetPolicy(tid, wanted.policy, wanted.rtPriority)) return ResultOfErrno(errno);
    return NO_ERROR;
  }
  // Two steps. A raise of the nice value is never refused to the thread's
  // owner, so it goes last; a step that may be refused goes first, and a
  // refused second step undoes the first: a refused change leaves the
  // thread as it was.
  const bool niceChanges = old.nice != wanted.nice;
  const bool policyChanges = old.policy != wanted.policy || old.rtPriority != 0;
  const bool niceFirst = wanted.nice < old.nice;
  if (niceFirst && niceChanges && !SetNice(tid, wanted.nice)) return ResultOfErrno(errno);
  if (policyChanges && !SetPolicy(tid, wanted.policy, 0)) {
    int error = errno;
    if (niceFirst && niceChanges) SetNice(tid, old.nice);
    return ResultOfErrno(error);
  }
  if (!niceFirst && niceChanges && !SetNice(tid, wanted.nice)) {
    int error = errno;
    if (policyChanges) SetPolicy(tid, old.policy, old.rtPriority);
    return ResultOfErrno(error);
  }
  return NO_ERROR;
}

}  // namespace torvisk::platform

uint32_t QueryThreadPriority(pid_t tid) {
  using namespace torvisk::platform;
  if (tid == 0) tid = gettid();
  ThreadSchedule schedule;
  if (!ReadThreadSchedule(tid, &schedule)) return Encode(PRTYC_REGULAR, kTopNice);
  return PriorityOfSchedule(schedule);
}
