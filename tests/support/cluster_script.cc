// SPDX-License-Identifier: MIT
#include "cluster_script.h"

namespace torvisk::test {

// Builds the environment of a cluster client on a named host and runs Regina scripts under it. The
// HostEnv overloads extend what the cluster reports for its clients; SpawnOnHost and RunOnHost put
// the result into this process's environment for the length of the call, so that the child
// inherits it, and place the package's load line before the script body.
long MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

Env HostEnv(const EtcdCluster& etcd, const std::string& host, int ttl) {
  Env env = etcd.ClientEnvironment();
  env.push_back({"TORVISK_CLUSTER_TTL", std::to_string(ttl)});
  env.push_back({"TORVISK_CLUSTER_HOST", host});
  return env;
}

Env HostEnv(const EtcdCluster& etcd, const std::string& host, const std::vector<int>& order,
            int ttl, int timeoutSeconds) {
  Env env = HostEnv(etcd, host, ttl);
  std::string endpoints;
  // An order of {2, 0} gives member 2's URL, a comma, then member 0's; members not named are left
  // out.
  for (int member : order) endpoints += (endpoints.empty() ? "" : ",") + etcd.Endpoint(member);
  for (auto& [name, value] : env)
    if (name == "TORVISK_CLUSTER") value = endpoints;
  env.push_back({"TORVISK_CLUSTER_TIMEOUT", std::to_string(timeoutSeconds)});
  return env;
}

ChildProcess SpawnOnHost(const Env& env, const std::string& body,
                         const std::vector<std::string>& args) {
  ScopedEnvironment scoped(env);
  // In a session of its own: see the header.
  return SpawnReginaScriptUnder({"setsid"}, LoadPackagePrologue() + body, args);
}

ReginaResult RunOnHost(const Env& env, const std::string& body,
                       const std::vector<std::string>& args) {
  ScopedEnvironment scoped(env);
  return RunReginaScript(LoadPackagePrologue() + body, args);
}

}  // namespace torvisk::test
