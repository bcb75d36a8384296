// SPDX-License-Identifier: MIT
#include "faults_network.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "faults_command.h"

namespace torvisk::faults {
namespace {

// Each run holds an exclusive lock on a file named for its prefix while it
// lives; a lock that can be taken belongs to a run that is gone, whose
// namespaces are removed here. (A pid would not do: runs may live in pid
// namespaces of their own.)
const char kRunDirectory[] = "/run/torvisk-faults";

void RemoveNamespacesWithPrefix(const std::string& prefix) {
  DIR* d = opendir("/run/netns");
  if (!d) return;
  std::vector<std::string> names;
  // Names are gathered first and deleted after closedir, since each delete changes the directory
  // being read.
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
  }
  closedir(d);
  for (const auto& n : names) RunCommand({"ip", "netns", "delete", n});
}

void RemoveLeftoversOfGoneRuns() {
  DIR* d = opendir(kRunDirectory);
  if (!d) return;
  std::vector<std::string> locks;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The length test leaves out a file named just .lock, whose empty prefix would match every
    // namespace on the machine.
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".lock") == 0) locks.push_back(n);
  }
  closedir(d);
  for (const auto& n : locks) {
    std::string path = std::string(kRunDirectory) + "/" + n;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A live run makes this fail at once instead of waiting, and its namespaces are left alone.
    // Otherwise the lock is held through the removal, until close.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveNamespacesWithPrefix(n.substr(0, n.size() - 5));
      unlink(path.c_str());
    }
    close(fd);
  }
}

// The output of ip is shown only on failure, and the false result stops the && chains of the
// callers at the first broken step.
bool Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (RunCommand(argv, &out) == 0) return true;
  std::fprintf(stderr, "faults: ip");
  for (const auto& a : args) std::fprintf(stderr, " %s", a.c_str());
  std::fprintf(stderr, ": %s", out.c_str());
  return false;
}

}  // namespace

std::string TestNetwork::Unavailable() {
  if (geteuid() != 0) return "needs root (network namespaces)";
  if (RunCommand({"ip", "-V"}) != 0) return "needs ip (iproute2)";
  return "";
}

TestNetwork::~TestNetwork() { Destroy(); }

bool TestNetwork::AddHost(const std::string& ns, const std::string& address, int index) {
  std::string hubSide = "v" + std::to_string(index);
  if (!Ip({"netns", "add", ns})) return false;
  // Recorded before the links are made, so that Destroy also removes a host whose later steps
  // failed.
  made_.push_back(ns);
  // A veth pair joins the two namespaces: one end stays in the hub as a port of br0, the other
  // appears in the host as eth0. Traffic needs both ends up.
  return Ip({"-n", hub_, "link", "add", hubSide, "type", "veth", "peer", "name", "eth0", "netns", ns}) &&
         Ip({"-n", hub_, "link", "set", hubSide, "master", "br0", "up"}) &&
         Ip({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"}) &&
         Ip({"-n", ns, "link", "set", "eth0", "up"}) && Ip({"-n", ns, "link", "set", "lo", "up"});
}

bool TestNetwork::Create(int members, std::string* why) {
  // The result is not looked at because the directory usually exists already; if it could not be
  // made, opening the lock file below fails and reports it.
  mkdir(kRunDirectory, 0700);
  RemoveLeftoversOfGoneRuns();
  std::random_device random;
  char tag[16];
  // Twenty random bits make five hex digits: 0xA3C1 gives tvf0a3c1, and from it the namespaces
  // tvf0a3c1h, tvf0a3c1c and tvf0a3c1m0.
  std::snprintf(tag, sizeof tag, "tvf%05x", random() & 0xFFFFF);
  prefix_ = tag;
  lockPath_ = std::string(kRunDirectory) + "/" + prefix_ + ".lock";
  // The descriptor stays open as long as the network does, and the kernel drops the lock even when
  // the driver is killed. Without O_CLOEXEC the etcd processes would inherit it and could keep the
  // lock held.
  lockFd_ = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
    *why = "cannot lock " + lockPath_;
    return false;
  }
  hub_ = prefix_ + "h";
  client_ = prefix_ + "c";
  bool ok = Ip({"netns", "add", hub_});
  if (ok) made_.push_back(hub_);
  ok = ok && Ip({"-n", hub_, "link", "add", "br0", "type", "bridge"}) &&
       Ip({"-n", hub_, "link", "set", "br0", "up"});
  for (int i = 0; ok && i < members; ++i) {
    memberNamespaces_.push_back(prefix_ + "m" + std::to_string(i));
    ok = AddHost(memberNamespaces_.back(), MemberAddress(i), i);
  }
  // Index 99 names the hub's end v99, away from the members' v0, v1 and so on.
  ok = ok && AddHost(client_, ClientAddress(), 99);
  if (!ok) {
    *why = "cannot make the test hosts (see above)";
    Destroy();
    return false;
  }
  // Tried inside a member's namespace, where the rules will go. The answer is kept so that Isolate
  // and Heal use the same method; it needs at least one member.
  nft_ = RunCommand({"ip", "netns", "exec", memberNamespaces_[0], "nft", "list", "tables"}) == 0;
  return true;
}

void TestNetwork::Destroy() {
  // Newest first, so the hub with its bridge goes last. Clearing made_ and lockFd_ lets the
  // destructor run after a failed Create without repeating the work.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) RunCommand({"ip", "netns", "delete", *it});
  made_.clear();
  if (lockFd_ >= 0) {
    // The lock is given up only after the namespaces are gone, and the name is removed while it is
    // still held.
    unlink(lockPath_.c_str());
    close(lockFd_);
    lockFd_ = -1;
  }
}

bool TestNetwork::Isolate(int member) {
  const std::string& ns = memberNamespaces_[member];
  if (!nft_) return Ip({"-n", ns, "link", "set", "eth0", "down"});
  auto nft = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns, "nft"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv) == 0;
  };
  // Table, chains and rules must come in this order, each needing the one before. Both directions
  // are dropped, so the member neither hears the others nor reaches them, while its process runs
  // on.
  return nft({"add", "table", "inet", "tvpart"}) &&
         nft({"add", "chain", "inet", "tvpart", "in", "{ type filter hook input priority 0 ; }"}) &&
         nft({"add", "chain", "inet", "tvpart", "out", "{ type filter hook output priority 0 ; }"}) &&
         nft({"add", "rule", "inet", "tvpart", "in", "ip", "saddr", "10.77.0.0/24", "drop"}) &&
         nft({"add", "rule", "inet", "tvpart", "out", "ip", "daddr", "10.77.0.0/24", "drop"});
}

bool TestNetwork::Heal(int member) {
  const std::string& ns = memberNamespaces_[member];
  if (!nft_) return Ip({"-n", ns, "link", "set", "eth0", "up"});
  // Deleting the table takes its chains and rules along, even those of an Isolate that stopped
  // halfway. For a member that was not cut off there is no table, and the result is false.
  return RunCommand({"ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "tvpart"}) == 0;
}

bool TestNetwork::EnterClient(std::string* why) {
  std::string path = "/run/netns/" + client_;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves the calling thread, and children forked from it afterwards inherit the namespace.
  // So this must follow Create and come before the workers and etcdctl are started.
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    *why = "cannot enter " + path;
    if (fd >= 0) close(fd);
    return false;
  }
  // The thread's membership keeps the namespace in use, so the descriptor is no longer needed.
  close(fd);
  return true;
}

}  // namespace torvisk::faults
