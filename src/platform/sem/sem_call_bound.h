// SPDX-License-Identifier: MIT
// The bound of one REXX call's work on shared services.
//
// A call of the package (a claim, a release, a create, the module's end)
// may take several round trips to the cluster, each retried on another
// member. They share one deadline, started at the first round trip of the
// call, so the call as a whole ends within the configured bound instead of
// one bound per round trip.
//
// A call that waits says so: one with a timeout gives each round trip the
// bound but never past its timeout, since the wait itself may outlast the
// bound; one without limit gives each round trip a bound of its own, as
// it rides out an outage of any length.
//
// Scopes nest: the outermost one (the REXX call) counts. Work outside any
// scope (a background thread, the services called directly) gets a bound
// of its own per round trip.
#pragma once

#include <cstdint>

#include "platform/sem/sem_deadline.h"

namespace torvisk::platform {

class SemCallScope {
 public:
  SemCallScope();
  ~SemCallScope();
  SemCallScope(const SemCallScope&) = delete;
  SemCallScope& operator=(const SemCallScope&) = delete;
};

// The current call waits at most `ms` from now (SEM_INDEFINITE_WAIT:
// without limit). Outside a scope, nothing.
void SemCallLimitWait(uint32_t ms);

// The deadline of a round trip bounded by `boundMs`: inside a scope the
// call's one deadline (its start plus the bound), or for a waiting call
// (`waiting`, or one that said so) as said above; outside one, now plus
// the bound.
SemDeadline SemCallDeadline(uint32_t boundMs, bool waiting = false);

}  // namespace torvisk::platform
