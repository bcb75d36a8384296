// SPDX-License-Identifier: MIT
#include "platform/sem/sem_call_bound.h"

#include "platform/os2_types.h"

namespace torvisk::platform {
namespace {

// The deadlines are read only while the flag beside each says they hold,
// so that opening and closing a scope (twice for every claim and release
// from REXX) touches the depth and the flags alone.
struct CallBound {
  int depth = 0;
  bool started = false;        // the bound's clock runs
  SemDeadline end = SemDeadline::Indefinite();
  bool waits = false;          // the call waits: a bound per round trip
  bool limited = false;        // ... up to this limit
  SemDeadline limit = SemDeadline::Indefinite();
};

thread_local CallBound t_call;

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

SemCallScope::SemCallScope() {
  CallBound& call = t_call;
  if (call.depth++ == 0) {
    call.started = false;
    call.waits = false;
    call.limited = false;
  }
}

// The outermost scope's flags are cleared when the next one opens.
SemCallScope::~SemCallScope() { --t_call.depth; }

void SemCallLimitWait(uint32_t ms) {
  if (t_call.depth == 0) return;
  t_call.waits = true;
  if (ms == SEM_INDEFINITE_WAIT) {
    t_call.limited = false;
    t_call.limit = SemDeadline::Indefinite();
    return;
  }
  t_call.limited = true;
  t_call.limit = SemDeadline::AfterMs(ms);
}

SemDeadline SemCallDeadline(uint32_t boundMs, bool waiting) {
  if (t_call.depth == 0) return SemDeadline::AfterMs(boundMs);
  if (waiting || t_call.waits) {
    SemDeadline trip = SemDeadline::AfterMs(boundMs);
    return t_call.limited && Before(t_call.limit.end(), trip.end()) ? t_call.limit : trip;
  }
  if (!t_call.started) {
    t_call.started = true;
    t_call.end = SemDeadline::AfterMs(boundMs);
  }
  return t_call.end;
}

}  // namespace torvisk::platform
