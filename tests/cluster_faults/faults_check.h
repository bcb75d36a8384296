// SPDX-License-Identifier: MIT
// What the fault suite checks once its workers have ended: the store's
// counter is exact; fencing tokens grow with every new owner; no two holds
// overlap unless the earlier holder committed nothing after the later one
// began and either had been frozen long enough to lose its lease, or lost
// its hold to the cluster itself just after a stopped leader resumed (etcd
// then revokes the leases it last saw renewed; see CheckRun) and saw
// SemMOwned = 0.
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

// A fault the driver imposed on an etcd member (wall seconds): from the
// signal or cut to the restart, continue or heal.
struct MemberFault {
  enum Kind { kKill, kFreeze, kPartition } kind = kFreeze;
  int member = 0;
  bool leader = false;  // the member led when the fault began
  double from = 0, to = 0;
};

struct CheckResult {
  std::vector<std::string> violations;
  // One line for each overlap the cluster ended at a leader's resume, with
  // its evidence; these do not fail a run.
  std::vector<std::string> clusterEnded;
  std::map<std::string, long> figures;  // holds, commits, aborts, overlaps allowed, ...
};

// After a leader resumed from a stop longer than the renewal interval, the
// later hold of an overlap the cluster ended came in within this many
// seconds (etcd's revoke loop runs every half second; the revoke is one
// forwarded proposal; the next waiter then sees the holder key go).
constexpr double kResumeRevokeWindowSeconds = 2.0;

// ttlSeconds is the lease time the workers ran with (they renew every
// third of it).
CheckResult CheckRun(const std::string& storePath, const std::vector<WorkerRecord>& workers,
                     const std::vector<MemberFault>& memberFaults, double ttlSeconds);

}  // namespace torvisk::faults
