// SPDX-License-Identifier: MIT
// Rounds run inside a pid namespace of their own, where the driver is the
// only process that forks and can choose the pid of the next worker.
#pragma once

#include <string>

#include "soak_figures.h"
#include "soak_round.h"

namespace torvisk::soak {

// Why pid-namespace rounds cannot run here, or "" when they can be tried.
std::string PidNamespaceUnavailable();

// Runs the mutex round `options` through `unshare --pid --fork
// --mount-proc` and this program's --inner mode. figures["skipped"] is 1
// (and *reason says why) when no namespace could be made.
Figures RunInPidNamespace(const RoundContext& context, const MutexRoundOptions& options,
                          std::string* reason);

// The --inner mode, as pid 1 of the new namespace: runs the round and
// leaves its figures in the work directory. The exit code of the program.
int RunInnerRound(const RoundContext& context, const MutexRoundOptions& options);

}  // namespace torvisk::soak
