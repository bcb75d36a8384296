// SPDX-License-Identifier: MIT
// Cluster semaphores while members misbehave: a member stopped as a hung
// machine would be (SIGSTOP: connections accepted, nothing answered), a
// majority stopped, the leader killed, authentication on without
// credentials. Real etcd members, real regina processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster_script.h"
#include "etcd_cluster.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "regina_runner.h"
#include "test_semaphores.h"

namespace torvisk::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Tag() { return UniqueTag(""); }

std::string ClusterName(const std::string& tag) { return "\\SEM32\\CLUSTER\\O" + tag; }
std::string LocalName(const std::string& tag, const char* what) {
  return std::string("\\SEM32\\TVOU") + what + tag;
}

void Post(const std::string& localName) {
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(localName.c_str(), &go), NO_ERROR) << localName;
  DosPostEventSem(go);
  DosCloseEventSem(go);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class ClusterOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
  }
  // A member that does not lead now, or -1.
  static int Follower(const EtcdCluster& etcd) {
    int leader = etcd.Leader();
    if (leader < 0) return -1;
    return (leader + 1) % etcd.members();
  }
};

// Claims the mutex, says so, and releases it when its local event is posted.
const char* kHolder =
    "parse arg name go\n"
    "m = SemMCreate(name)\n"
    "e = SemECreate(go)\n"
    "say 'claim' SemMClaim(m)\n"
    "say 'held'\n"
    "call SemEWait e, 120000\n"
    "call SemMRelease m\n"
    "say 'released'\n"
    "call SemEReset e\n"
    "call SemEWait e, 120000\n";

// With any one member stopped, the leader or not, a holder keeps its lease
// for several lease times, whichever member its list names first.
TEST_F(ClusterOutage, OneStoppedMemberCostsNoHolderItsLease) {
  for (bool leader : {false, true}) {
    SCOPED_TRACE(leader ? "the leader stopped" : "a follower stopped");
    EtcdCluster etcd(EtcdOptions{3});
    ASSERT_TRUE(etcd.ok()) << etcd.error();
    int stopped = leader ? etcd.Leader() : Follower(etcd);
    ASSERT_GE(stopped, 0);
    std::vector<int> others;
    for (int i = 0; i < 3; ++i)
      if (i != stopped) others.push_back(i);
    std::string tag = Tag();
    // Long enough for the two left to elect a leader on a loaded machine
    // with time to spare: a lease is renewed from a third of its time on.
    const int ttl = 8;
    ChildProcess holder =
        SpawnOnHost(HostEnv(etcd, "host-a", {stopped, others[0], others[1]}, ttl, 5), kHolder,
                    {ClusterName(tag), LocalName(tag, "G")});
    ASSERT_EQ(NextLine(holder), "claim CLAIMED");
    ASSERT_EQ(NextLine(holder), "held");
    etcd.Freeze(stopped);
    Sleep(ttl * 2500);  // two and a half lease times
    ReginaResult other = RunOnHost(HostEnv(etcd, "host-b", others, ttl, 5),
                                   "parse arg name\n"
                                   "say 'try' SemMClaim(SemMCreate(name), 0)\n",
                                   {ClusterName(tag)});
    EXPECT_EQ(other.output, "try TIMEOUT\n");  // still held: the lease lived on
    // Released while the member is still stopped. (A leader resumed after
    // longer than a lease time may revoke the leases it last saw renewed,
    // its own lease bookkeeping having stood still: etcd's doing, which the
    // holder is told of as a lost mutex, so the resume comes after.)
    Post(LocalName(tag, "G"));
    std::string released = NextLine(holder);
    if (released != "released") released += " | " + NextLine(holder, 2000) + " | " + NextLine(holder, 2000);
    EXPECT_EQ(released, "released");
    etcd.Thaw(stopped);
    ReginaResult after = RunOnHost(HostEnv(etcd, "host-b", others, ttl, 5),
                                   "parse arg name\n"
                                   "say 'try' SemMClaim(SemMCreate(name), 0)\n",
                                   {ClusterName(tag)});
    EXPECT_EQ(after.output, "try CLAIMED\n");
    holder.Kill(SIGKILL);
    holder.WaitExit();
  }
}

// Waiters whose watch stands on a member that then stops hear of the
// release from another member, each in turn; a timed claim whose first
// member does not answer keeps to its timeout. Every process lists the
// stopped member first.
TEST_F(ClusterOutage, WaitersWhoseMemberStopsStillSeeTheRelease) {
  EtcdCluster etcd(EtcdOptions{3});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  int stopped = Follower(etcd);
  ASSERT_GE(stopped, 0);
  std::vector<int> order = {stopped, (stopped + 1) % 3, (stopped + 2) % 3};
  std::string tag = Tag();
  // A lease far longer than the test: only a watch can end the waits.
  const int ttl = 60;
  ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a", order, ttl, 5), kHolder,
                                    {ClusterName(tag), LocalName(tag, "G")});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  std::vector<ChildProcess> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(SpawnOnHost(HostEnv(etcd, "host-w" + std::to_string(i), order, ttl, 5),
                                  "parse arg name\n"
                                  "m = SemMCreate(name)\n"
                                  "say 'waiting'\n"
                                  "say 'claim' SemMClaim(m)\n"
                                  "call SemMRelease m\n",
                                  {ClusterName(tag)}));
    ASSERT_EQ(NextLine(waiters.back()), "waiting");
    Sleep(300);  // queued in this order, each watch standing
  }
  etcd.Freeze(stopped);
  ChildProcess timed = SpawnOnHost(HostEnv(etcd, "host-t", order, ttl, 5),
                                   "parse arg name\n"
                                   "m = SemMCreate(name)\n"
                                   "call time 'R'\n"
                                   "r = SemMClaim(m, 300)\n"
                                   "say 'try' r (time('E') < 2)\n",
                                   {ClusterName(tag)});
  EXPECT_EQ(NextLine(timed), "try TIMEOUT 1");
  Post(LocalName(tag, "G"));
  EXPECT_EQ(NextLine(holder), "released");
  // Each far within the lease time that would otherwise end the wait.
  for (ChildProcess& w : waiters) EXPECT_EQ(NextLine(w, 15000), "claim CLAIMED");
  etcd.Thaw(stopped);
  for (ChildProcess* p : {&holder, &timed}) {
    p->Kill(SIGKILL);
    p->WaitExit();
  }
  for (ChildProcess& w : waiters) w.WaitExit();
}

// A claim and an event wait without limit that begin while no majority
// answers wait on (and end when the cluster is back and the semaphore
// free), however long the outage; Ctrl-C still ends one within moments.
TEST_F(ClusterOutage, WaitsWithoutLimitRideOutALostMajority) {
  EtcdCluster etcd(EtcdOptions{3});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  const int ttl = 60, timeout = 2;
  std::vector<int> all = {0, 1, 2};
  ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a", all, ttl, timeout), kHolder,
                                    {ClusterName(tag), LocalName(tag, "G")});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  const char* waiterScript =
      "parse arg name go what\n"
      "m = SemMCreate(name)\n"
      "e = SemECreate(name)\n"
      "g = SemECreate(go)\n"
      "say 'ready'\n"
      "call SemEWait g, 120000\n"
      "if what = 'claim' then say 'claim' SemMClaim(m)\n"
      "else say 'wait' SemEWait(e)\n";
  // The third, stopped with Ctrl-C, claims a mutex of its own: its exit
  // cannot revoke its lease while nothing answers, and a request of its
  // that a stalled member carries out late then stays until the lease ends.
  std::vector<ChildProcess> waiters;
  for (const char* what : {"claim", "wait", "claim"}) {
    std::string name = ClusterName(waiters.size() == 2 ? tag + "C" : tag);
    waiters.push_back(SpawnOnHost(HostEnv(etcd, "host-b", all, ttl, timeout), waiterScript,
                                  {name, LocalName(tag, "W"), what}));
    ASSERT_EQ(NextLine(waiters.back()), "ready");
  }
  int leader = etcd.Leader();
  ASSERT_GE(leader, 0);
  etcd.Freeze(leader);
  etcd.Freeze((leader + 1) % 3);
  Post(LocalName(tag, "W"));
  // Several call bounds: a claim that gave up after one would have said so.
  Sleep(3 * timeout * 1000);
  std::string line;
  for (ChildProcess& w : waiters) EXPECT_FALSE(w.ReadLine(&line, 100)) << line;
  // Ctrl-C ends the third's claim within moments although nothing
  // answers (its exit then has one bound to tidy up).
  auto interrupted = Clock::now();
  waiters[2].Kill(SIGINT);
  std::string output;
  if (waiters[2].ReadLine(&line, 10000)) output += line + "\n";
  EXPECT_LT(MsSince(interrupted), 1500) << output;
  while (waiters[2].ReadLine(&line, 10000)) output += line + "\n";
  waiters[2].WaitExit();
  EXPECT_NE(output.find("Program interrupted"), std::string::npos) << output;
  EXPECT_EQ(output.find("CLAIMED"), std::string::npos) << output;

  etcd.Thaw(leader);
  etcd.Thaw((leader + 1) % 3);
  Sleep(1500);  // a leader again
  ReginaResult post = RunOnHost(HostEnv(etcd, "host-c", all, ttl, 5),
                                "parse arg name\ncall SemEPost SemECreate(name)\nsay 'posted'\n",
                                {ClusterName(tag)});
  EXPECT_EQ(post.output, "posted\n");
  EXPECT_EQ(NextLine(waiters[1]), "wait CLAIMED");
  Post(LocalName(tag, "G"));
  EXPECT_EQ(NextLine(holder), "released");
  EXPECT_EQ(NextLine(waiters[0]), "claim CLAIMED");
  for (ChildProcess* p : {&holder, &waiters[0], &waiters[1]}) {
    p->Kill(SIGKILL);
    p->WaitExit();
  }
}

// One bound for the whole REXX call, not for each round trip inside it:
// a release while no majority answers, and a module end with several
// mutexes held, each end within TORVISK_CLUSTER_TIMEOUT.
TEST_F(ClusterOutage, AReleaseAndAModuleEndEachKeepToOneBound) {
  EtcdCluster etcd(EtcdOptions{3});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  const int timeout = 4;
  std::vector<int> all = {0, 1, 2};
  ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a", all, 60, timeout),
                                    "parse arg name go\n"
                                    "g = SemECreate(go)\n"
                                    "do i = 1 to 4\n"
                                    "  m.i = SemMCreate(name || i); call SemMClaim m.i\n"
                                    "end\n"
                                    "say 'held'\n"
                                    "call SemEWait g, 120000\n"
                                    // A release that fails reports an error: caught here.
                                    "signal on syntax name released\n"
                                    "call time 'R'\n"
                                    "call SemMRelease m.1\n"
                                    "released:\n"
                                    "say 'release' (time('E') < " +
                                        std::to_string(timeout) +
                                        " + 0.5)\n"
                                        "say 'exit'\n",
                                    {ClusterName(tag), LocalName(tag, "G")});
  ASSERT_EQ(NextLine(holder), "held");
  int leader = etcd.Leader();
  ASSERT_GE(leader, 0);
  etcd.Freeze(leader);
  etcd.Freeze((leader + 1) % 3);
  Post(LocalName(tag, "G"));
  // A failed release may say so first.
  std::string line = NextLine(holder, 30000);
  while (line != "<none>" && line.rfind("release", 0) != 0) line = NextLine(holder);
  EXPECT_EQ(line, "release 1");
  ASSERT_EQ(NextLine(holder), "exit");
  auto exiting = Clock::now();
  EXPECT_EQ(holder.WaitExit(), 0);
  // Three releases, a revoke and the keep-alive's end share one bound; the
  // interpreter's own end is quick.
  EXPECT_LT(MsSince(exiting), timeout * 1000 + 1500);
  etcd.Thaw(leader);
  etcd.Thaw((leader + 1) % 3);
}

// A lease grant whose answer was lost is asked for again (an unused lease
// runs out by itself), and the create's transaction looked up: creates
// succeed while a new leader is elected.
TEST_F(ClusterOutage, CreatesSucceedWhileANewLeaderIsElected) {
  EtcdCluster etcd(EtcdOptions{3});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int leader = etcd.Leader();
    ASSERT_GE(leader, 0);
    std::vector<int> order = {leader, (leader + 1) % 3, (leader + 2) % 3};
    std::string tag = Tag();
    etcd.Kill(leader);
    ReginaResult r = RunOnHost(HostEnv(etcd, "host-a", order, 10, 5),
                               "parse arg name\n"
                               "call SemReturnValidAlways 'YES'\n"
                               "say left(SemMCreate(name), 2) left(SemECreate(name), 2)\n",
                               {ClusterName(tag)});
    EXPECT_EQ(r.output, "SP EV\n");
    ASSERT_TRUE(etcd.Restart(leader));
  }
}

// Authentication on and no credentials given: access refused (5), not a
// malformed request.
TEST_F(ClusterOutage, AuthenticationWithoutCredentialsIsRefusedAccess) {
  EtcdCluster etcd(EtcdOptions{1, false, true});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  Env env = {{"TORVISK_CLUSTER", etcd.Endpoints()}};
  ReginaResult r =
      RunOnHost(env, "parse arg name\ncall SemReturnValidAlways 'YES'\nsay SemMCreate(name)\n",
                {ClusterName(Tag())});
  EXPECT_EQ(r.output, "ERROR: SEM0184E: Unknown error creating mutex sempahore. (System Error: 5)\n");
}

// The body of a plain HTTP GET of `path` from "http://127.0.0.1:port",
// within a few seconds; empty on any failure.
std::string HttpGet(const std::string& endpoint, const std::string& path) {
  size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return "";
  int port = std::atoi(endpoint.c_str() + colon + 1);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      auto end = Clock::now() + std::chrono::seconds(5);
      char buffer[4096];
      while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return text;
}

// The watchers each member serves, from its metrics; -1 when unknown.
long Watchers(const std::string& endpoint) {
  std::string metrics = HttpGet(endpoint, "/metrics");
  const std::string name = "\netcd_debugging_mvcc_watcher_total ";
  size_t at = metrics.find(name);
  if (at == std::string::npos) return -1;
  return std::atol(metrics.c_str() + at + name.size());
}

// A member without a leader (the lone member of a cluster whose others
// are gone, as the cut-off side of a partition would be) refuses a
// keep-alive at once; the keep-alive asks the next member instead of that
// one again, so the lease outlives a stall of the member that has the
// leader.
TEST_F(ClusterOutage, AKeepAliveRefusedForWantOfALeaderGoesToTheNextMember) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  EtcdCluster alone(EtcdOptions{3});
  ASSERT_TRUE(alone.ok()) << alone.error();
  alone.Kill(1);
  alone.Kill(2);
  auto until = Clock::now() + std::chrono::seconds(60);
  while (HttpGet(alone.Endpoint(0), "/health").find("\"health\":\"false\"") == std::string::npos) {
    ASSERT_LT(Clock::now(), until) << "the member left alone still has a leader";
    Sleep(200);
  }
  // Renewed every third of it, each member given a sixth to answer.
  const int ttl = 20;
  Env env = HostEnv(etcd, "host-a", {0}, ttl, 5);
  for (auto& [name, value] : env)
    if (name == "TORVISK_CLUSTER") value = etcd.Endpoint(0) + "," + alone.Endpoint(0);
  std::string tag = Tag();
  ChildProcess holder = SpawnOnHost(env, kHolder, {ClusterName(tag), LocalName(tag, "G")});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  // Past one renewal and its member's share, so the keep-alive surely
  // meets the member without a leader; well before the lease would end.
  etcd.Freeze(0);
  Sleep(ttl * 1000 / 2 + 1000);
  etcd.Thaw(0);
  // Past the end of a lease not renewed since the stall began.
  Sleep(ttl * 1000 / 2 + 2000);
  ReginaResult other = RunOnHost(HostEnv(etcd, "host-b", {0}, ttl, 5),
                           "parse arg name\n"
                           "say 'try' SemMClaim(SemMCreate(name), 0)\n",
                           {ClusterName(tag)});
  EXPECT_EQ(other.output, "try TIMEOUT\n");  // still held: the lease lived on
  Post(LocalName(tag, "G"));
  std::string released = NextLine(holder);
  if (released != "released") released += " | " + NextLine(holder, 2000) + " | " + NextLine(holder, 2000);
  EXPECT_EQ(released, "released");
  holder.Kill(SIGKILL);
  holder.WaitExit();
}

// Processes given the same list do not all land on its first member.
TEST_F(ClusterOutage, ProcessesSpreadOverTheMembers) {
  EtcdCluster etcd(EtcdOptions{3});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::vector<long> before;
  for (int i = 0; i < 3; ++i) before.push_back(Watchers(etcd.Endpoint(i)));
  for (long b : before) ASSERT_GE(b, 0) << "no watcher count in the metrics";
  std::vector<ChildProcess> waiters;
  for (int i = 0; i < 9; ++i) {
    waiters.push_back(SpawnOnHost(HostEnv(etcd, "host-" + std::to_string(i), {0, 1, 2}, 10, 5),
                                  "parse arg name\n"
                                  "e = SemECreate(name)\n"
                                  "say 'waiting'\n"
                                  "call SemEWait e, 60000\n",
                                  {ClusterName(tag)}));
    ASSERT_EQ(NextLine(waiters.back()), "waiting");
  }
  Sleep(500);
  std::set<int> used;
  for (int i = 0; i < 3; ++i)
    if (Watchers(etcd.Endpoint(i)) > before[i]) used.insert(i);
  EXPECT_GE(used.size(), 2u);
  for (ChildProcess& w : waiters) {
    w.Kill(SIGKILL);
    w.WaitExit();
  }
}

}  // namespace
}  // namespace torvisk::test
