// SPDX-License-Identifier: MIT
// What the fault suite checks once its workers have ended: the store's
// counter is exact; no two holds overlap unless the earlier holder had
// been frozen long enough to lose its lease and then committed nothing
// after the later one began; fencing tokens grow with every new owner.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace torvisk::faults {

// A freeze the driver imposed on a worker (wall seconds).
struct Freeze {
  double from = 0, to = 0;
};

// One worker process as the driver knows it.
struct WorkerRecord {
  std::string id;
  std::string ledger;
  std::vector<Freeze> freezes;
  double killedAt = 0;  // wall seconds of a SIGKILL, 0 when it ended by itself
};

struct CheckResult {
  std::vector<std::string> violations;
  std::map<std::string, long> figures;  // holds, commits, aborts, overlaps allowed, ...
};

// ttlSeconds is the lease time the workers ran with.
CheckResult CheckRun(const std::string& storePath, const std::vector<WorkerRecord>& workers,
                     double ttlSeconds);

}  // namespace torvisk::faults
