// SPDX-License-Identifier: MIT
// The fault suite's test hosts: one network namespace per etcd member and
// one for the workers, all on a bridge that lives in a hub namespace of its
// own, so nothing of the machine's own network is touched. Addresses are
// 10.77.0.0/24 inside these namespaces only. Partitions cut a member off
// with nftables in its namespace (or, without nft, take its link down).
#pragma once

#include <string>
#include <vector>

namespace torvisk::faults {

class TestNetwork {
 public:
  TestNetwork() = default;
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // Why the suite cannot make its hosts here ("" when it can): root, ip.
  static std::string Unavailable();

  // Makes the hub, `members` member hosts and the client host. False with
  // *why when any step fails (what was made is removed again).
  bool Create(int members, std::string* why);
  void Destroy();

  const std::string& MemberNamespace(int i) const { return memberNamespaces_[i]; }
  const std::string& ClientNamespace() const { return client_; }
  static std::string MemberAddress(int i) { return "10.77.0." + std::to_string(11 + i); }
  static std::string ClientAddress() { return "10.77.0.100"; }

  // Cuts member i off from every other host (members and clients) and back.
  bool Isolate(int member);
  bool Heal(int member);
  bool partitionsByNft() const { return nft_; }

  // Moves the calling process into the client host's network namespace.
  bool EnterClient(std::string* why);

 private:
  bool AddHost(const std::string& ns, const std::string& address, int index);

  std::string prefix_, hub_, client_;
  std::vector<std::string> memberNamespaces_;
  std::vector<std::string> made_;
  int lockFd_ = -1;
  std::string lockPath_;
  bool nft_ = false;
};

}  // namespace torvisk::faults
