#include "platform/priority_map.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

uint32_t Encode(uint32_t priorityClass, int level) {
  return priorityClass << 8 | static_cast<uint32_t>(std::clamp(level, 0, 31));
}

}  // namespace

// idle time          SCHED_IDLE,  level = 19 - nice
// regular            SCHED_OTHER, level = -nice (nice 0 is level 0)
// time critical      SCHED_FIFO,  level = real-time priority - 1
// foreground server  SCHED_RR,    level = real-time priority - 1
uint32_t QueryThreadPriority(pid_t tid) {
  if (tid == 0) tid = gettid();
  int policy = sched_getscheduler(tid);
  if (policy == SCHED_FIFO || policy == SCHED_RR) {
    sched_param param{};
    sched_getparam(tid, &param);
    return Encode(policy == SCHED_FIFO ? PRTYC_TIMECRITICAL : PRTYC_FOREGROUNDSERVER,
                  param.sched_priority - 1);
  }
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) nice = 0;
  if (policy == SCHED_IDLE) return Encode(PRTYC_IDLETIME, 19 - nice);
  return Encode(PRTYC_REGULAR, -nice);
}
