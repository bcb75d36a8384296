// SPDX-License-Identifier: MIT
// Regina scripts as processes of a cluster's hosts, for the tests that
// drive cluster semaphores through the interpreter:
//
//   EtcdCluster etcd;
//   ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a"), kHolder, {name});
//   EXPECT_EQ(NextLine(holder), "claim CLAIMED");
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "etcd_cluster.h"
#include "regina_runner.h"

namespace torvisk::test {

// Environment variables, name and value.
using Env = std::vector<std::pair<std::string, std::string>>;

// Milliseconds since `start` on the steady clock.
long MsSince(std::chrono::steady_clock::time_point start);

// The variables a process on `host` of `etcd` runs with, its lease `ttl`
// seconds long.
Env HostEnv(const EtcdCluster& etcd, const std::string& host, int ttl = 10);
// The same with the members' endpoints in the order given (members by
// index) and each call bounded to `timeoutSeconds`.
Env HostEnv(const EtcdCluster& etcd, const std::string& host, const std::vector<int>& order,
            int ttl, int timeoutSeconds);

// The package loaded, then `body`, with `args`, in that environment:
// started, or run to its end. A started one runs in a session of its own:
// a holder a test stops stays stopped (the kernel sends SIGHUP and
// SIGCONT to stopped members of a process group that becomes orphaned, as
// the test's may when a runner's shell ends).
ChildProcess SpawnOnHost(const Env& env, const std::string& body,
                         const std::vector<std::string>& args);
ReginaResult RunOnHost(const Env& env, const std::string& body,
                       const std::vector<std::string>& args);

// The child's next line, or ChildProcess::kNoLine.
inline std::string NextLine(ChildProcess& child, int timeoutMs = 20000) {
  return child.NextLine(timeoutMs);
}

}  // namespace torvisk::test
