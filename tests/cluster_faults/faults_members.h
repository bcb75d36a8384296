// SPDX-License-Identifier: MIT
// The etcd members of the fault suite, one in each member host of a
// TestNetwork: started, killed and started again on their data, stopped
// and continued. Members never outlive the driver (parent-death signal).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "faults_network.h"

namespace torvisk::faults {

class EtcdMembers {
 public:
  EtcdMembers() = default;
  ~EtcdMembers();
  EtcdMembers(const EtcdMembers&) = delete;
  EtcdMembers& operator=(const EtcdMembers&) = delete;

  static std::string Unavailable();  // "" when etcd and etcdctl are installed

  // Starts `count` members in the network's member hosts, data and logs
  // under dir; true once the cluster answers. Call from the client host.
  bool Start(const TestNetwork& network, int count, const std::string& dir, std::string* why);
  std::string Endpoints() const;
  int count() const { return static_cast<int>(pids_.size()); }

  void Kill(int i);
  bool Restart(int i);
  void Stop(int i);
  void Continue(int i);
  bool running(int i) const { return pids_[i] > 0; }
  // The member that leads now, or -1 (asked of the members that answer).
  int Leader() const;
  // True once the cluster as a whole answers a write within timeoutMs.
  bool WaitWritable(int timeoutMs) const;

 private:
  pid_t Launch(int i);

  const TestNetwork* network_ = nullptr;
  std::string dir_, initialCluster_;
  std::vector<pid_t> pids_;
};

}  // namespace torvisk::faults
