// SPDX-License-Identifier: MIT
#include "faults_members.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "faults_command.h"
#include "soak_process.h"

namespace torvisk::faults {
namespace {

// Runs one etcd process per member namespace, steers it with signals, and asks etcdctl how the
// cluster is doing. Start builds the peer list that Launch hands to the members, forks them, then
// waits until a write goes through. The slots of pids_ are the shared state: a positive value is a
// process still to be reaped, anything else means no process, and the signal methods skip such a
// slot. Restart goes back through Launch with the same name and data directory, so a member
// returns with what it had stored.
std::string ClientUrl(int i) { return "http://" + TestNetwork::MemberAddress(i) + ":2379"; }
std::string PeerUrl(int i) { return "http://" + TestNetwork::MemberAddress(i) + ":2380"; }

void Reap(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string EtcdMembers::Unavailable() {
  if (RunCommand({"etcd", "--version"}) != 0) return "needs etcd (etcd-server)";
  if (RunCommand({"etcdctl", "version"}) != 0) return "needs etcdctl (etcd-client)";
  return "";
}

// In the driver, members_ is declared after network_ and so is destroyed first: the processes are
// gone before their namespaces are deleted.
EtcdMembers::~EtcdMembers() {
  for (int i = 0; i < count(); ++i) Kill(i);
}

pid_t EtcdMembers::Launch(int i) {
  std::string name = "m" + std::to_string(i);
  std::vector<std::string> words{
      "ip", "netns", "exec", network_->MemberNamespace(i), "etcd", "--name", name,
      "--data-dir", dir_ + "/" + name + ".etcd", "--listen-client-urls", ClientUrl(i),
      "--advertise-client-urls", ClientUrl(i), "--listen-peer-urls", PeerUrl(i),
      "--initial-advertise-peer-urls", PeerUrl(i), "--initial-cluster", initialCluster_,
      "--initial-cluster-state", "new", "--initial-cluster-token", "torvisk-faults",
      // Short heartbeats, as on a LAN, so elections after a fault are quick.
      "--heartbeat-interval", "100", "--election-timeout", "1000"};
  // These pointers lead into the strings of words, which must stay unchanged until the exec.
  // Building them before the fork leaves the child no allocation to do.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string log = dir_ + "/" + name + ".log";
  int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd < 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the driver died between fork
    // and prctl, the parent pid has already changed and the child leaves here.
    if (getppid() != parent) _exit(125);
    // A session of its own: a stopped member stays stopped however the
    // driver's process group fares (SIGHUP and SIGCONT go to stopped
    // members of a process group that becomes orphaned).
    setsid();
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // A failed fork also comes through here and returns -1, which the callers store as a member that
  // is not running.
  close(logFd);
  return pid;
}

bool EtcdMembers::Start(const TestNetwork& network, int count, const std::string& dir, std::string* why) {
  network_ = &network;
  dir_ = dir;
  // The list must be complete before the first Launch, as each member is given all of it: for two
  // members, m0=...,m1=.... It is appended to, as is pids_, so Start is for one call per object.
  for (int i = 0; i < count; ++i) {
    if (i) initialCluster_ += ",";
    initialCluster_ += "m" + std::to_string(i) + "=" + PeerUrl(i);
  }
  for (int i = 0; i < count; ++i) pids_.push_back(Launch(i));
  if (!WaitWritable(30000)) {
    *why = "the etcd members did not come up (logs in " + dir + ")";
    return false;
  }
  return true;
}

std::string EtcdMembers::Endpoints() const {
  std::string all;
  for (int i = 0; i < count(); ++i) all += (i ? "," : "") + ClientUrl(i);
  return all;
}

void EtcdMembers::Kill(int i) {
  if (pids_[i] <= 0) return;
  kill(pids_[i], SIGKILL);
  // Waiting for the end matters to Restart: the old process must have let go of its data directory
  // and ports before a new one takes them.
  Reap(pids_[i]);
  pids_[i] = -1;
}

bool EtcdMembers::Restart(int i) {
  if (pids_[i] > 0) return true;
  pids_[i] = Launch(i);
  return pids_[i] > 0;
}

void EtcdMembers::Stop(int i) {
  if (pids_[i] > 0) kill(pids_[i], SIGSTOP);
}

void EtcdMembers::Continue(int i) {
  if (pids_[i] > 0) kill(pids_[i], SIGCONT);
}

// Each member is asked through its own URL alone, so MemberID in the reply is its own id and can
// be compared with the leader it names.
int EtcdMembers::Leader() const {
  for (int i = 0; i < count(); ++i) {
    if (pids_[i] <= 0) continue;
    std::string out;
    if (RunCommand({"etcdctl", "--endpoints", ClientUrl(i), "--command-timeout=1s", "endpoint",
                    "status", "-w", "fields"},
                   &out, 3000) != 0)
      continue;
    // "MemberID" : N ... "Leader" : N
    auto field = [&](const char* key) {
      size_t at = out.find(std::string("\"") + key + "\" : ");
      if (at == std::string::npos) return std::string();
      // The 5 covers the two quotes and the space, colon, space: for Leader, 6 + 5 = 11 characters
      // precede the value.
      size_t b = at + std::string(key).size() + 5;
      return out.substr(b, out.find('\n', b) - b);
    };
    std::string self = field("MemberID"), leader = field("Leader");
    if (self.empty() || leader.empty()) continue;
    if (self == leader) return i;
  }
  return -1;
}

bool EtcdMembers::WaitWritable(int timeoutMs) const {
  // The deadline is checked only before a try, so the last one may run past it. With a timeout of
  // zero nothing is tried and the result is false.
  int64_t end = soak::NowMs() + timeoutMs;
  while (soak::NowMs() < end) {
    if (RunCommand({"etcdctl", "--endpoints", Endpoints(), "--command-timeout=2s", "put",
                    "/torvisk-faults/ready", "1"},
                   nullptr, 4000) == 0)
      return true;
    soak::SleepMs(200);
  }
  return false;
}

}  // namespace torvisk::faults
