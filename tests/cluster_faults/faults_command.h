// SPDX-License-Identifier: MIT
// Short-lived commands of the fault suite (ip, nft, etcdctl): run, wait
// with a bound, output captured.
#pragma once

#include <string>
#include <vector>

namespace torvisk::faults {

// Runs argv[0] (searched on PATH) and waits at most timeoutMs; the exit
// status, or -1 when it could not start or was killed at the bound.
// Standard output and error go to *output when given.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               int timeoutMs = 10000);

// Seconds since the epoch, with microseconds: what the workers log.
double WallSeconds();

}  // namespace torvisk::faults
