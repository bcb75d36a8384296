// SPDX-License-Identifier: MIT
// A real etcd for tests: one or three members on loopback ports of their
// own, data in a temporary directory, optionally with TLS (a CA, member
// and client certificates made with openssl) and user authentication.
// Stopped and removed when the object goes.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace torvisk::test {

struct EtcdOptions {
  int members = 1;
  bool tls = false;
  // With auth: user "torvisk" with password file, may use /torvisk/ only.
  bool auth = false;
};

class EtcdCluster {
 public:
  static bool Available();  // etcd and etcdctl are installed
  explicit EtcdCluster(EtcdOptions options = {});
  ~EtcdCluster();
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  // True once every member answers (or the setup failed: see error()).
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::string Endpoints() const;  // comma-separated client URLs
  std::string Endpoint(int member) const { return clientUrls_[member]; }
  int members() const { return static_cast<int>(clientUrls_.size()); }

  // The member that leads, once there is one (waiting a generous while
  // for the members to agree), or -1.
  int Leader() const;
  void Kill(int member);
  // SIGSTOP and SIGCONT: a member that hangs, holding its connections open.
  void Pause(int member);
  void Resume(int member);
  // Starts a killed member again on its data; true once it answers.
  bool Restart(int member);
  // Stops a member (SIGSTOP) as a hung machine would be: its sockets stay
  // open, connections are still accepted, nothing answers. Thaw goes on.
  void Freeze(int member);
  void Thaw(int member);

  // Environment for a cluster client of this cluster (TLS, auth).
  std::vector<std::pair<std::string, std::string>> ClientEnvironment() const;
  const std::string& directory() const { return dir_; }

  // Runs etcdctl against the cluster (as root when auth is on).
  int Etcdctl(const std::vector<std::string>& args, std::string* output = nullptr) const;

 private:
  int LeaderNow() const;
  bool MakeCertificates();
  bool WaitReady(int timeoutMs);
  bool SetUpAuth();

  EtcdOptions options_;
  std::string dir_;
  std::vector<std::string> clientUrls_;
  std::vector<std::string> peerUrls_;
  std::vector<std::string> commands_;
  std::vector<ChildProcess> processes_;
  std::vector<bool> alive_;
  std::vector<bool> frozen_;
  std::string error_;
};

// Sets the variables for the lifetime of the object, then restores them.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values);
  ~ScopedEnvironment();

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace torvisk::test
