// SPDX-License-Identifier: MIT
// SemMOwned and SemMFenceToken through the real interpreter: for local
// semaphores of both kinds, and for cluster ones against a real etcd
// started here, where a holder stopped past its lease must see that it no
// longer holds, and every new owner's token is larger than the last.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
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

std::string Tag() { return UniqueTag(""); }

std::string Prologue() {
  return LoadPackagePrologue() +
         "call RxFuncAdd 'SemMOwned', 'torvisk', 'SemMOwned'\n"
         "call RxFuncAdd 'SemMFenceToken', 'torvisk', 'SemMFenceToken'\n";
}

void PostEvent(const std::string& name) {
  HEV e = 0;
  ASSERT_EQ(DosOpenEventSem(name.c_str(), &e), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  DosCloseEventSem(e);
}

// Claims, tells its view and token, releases, claims again; then holds
// until its "go" event is posted, and tells its view once more.
const char* kOwner =
    "parse arg create name go\n"
    "interpret 'm =' create'(name)'\n"
    "e = SemECreate(go)\n"
    "say 'before' SemMOwned(m) '['SemMFenceToken(m)']'\n"
    "call SemMClaim m\n"
    "t1 = SemMFenceToken(m)\n"
    "call SemMClaim m\n"
    "say 'nested' SemMOwned(m) (SemMFenceToken(m) = t1)\n"
    "call SemMRelease m\n"
    "say 'released' SemMOwned(m) '['SemMFenceToken(m)']'\n"
    "call SemMClaim m\n"
    "t2 = SemMFenceToken(m)\n"
    "say 'again' SemMOwned(m) (t2 > t1)\n"
    "say 'token' t2\n"
    "call SemEWait e, 60000\n"
    "say 'then' SemMOwned(m) '['SemMFenceToken(m)']'\n"
    "call SemMRelease m\n";

// Tries the mutex, tells what it sees, then waits for it and gives its token.
const char* kNext =
    "parse arg create name\n"
    "interpret 'm =' create'(name)'\n"
    "say 'other' SemMClaim(m, 0) SemMOwned(m) '['SemMFenceToken(m)']'\n"
    "say 'next' SemMClaim(m, 20000) SemMFenceToken(m)\n";

// What the owner running kOwner tells, then another process running
// kNext, started by `startNext` while the owner holds: it waits, and
// once the owner lets go it owns with a larger token than the owner's.
void ExpectTokensGrowWithEveryNewOwner(ChildProcess& owner, const std::string& go,
                                       const std::function<ChildProcess()>& startNext) {
  EXPECT_EQ(NextLine(owner), "before 0 []");
  EXPECT_EQ(NextLine(owner), "nested 1 1");
  EXPECT_EQ(NextLine(owner), "released 0 []");
  EXPECT_EQ(NextLine(owner), "again 1 1");
  std::string tokenLine = NextLine(owner);
  ASSERT_EQ(tokenLine.rfind("token ", 0), 0u) << tokenLine;
  long token = std::strtol(tokenLine.c_str() + 6, nullptr, 10);
  ChildProcess next = startNext();
  EXPECT_EQ(NextLine(next), "other TIMEOUT 0 []");
  PostEvent(go);
  EXPECT_EQ(NextLine(owner), "then 1 [" + std::to_string(token) + "]");
  std::string nextLine = NextLine(next);
  ASSERT_EQ(nextLine.rfind("next CLAIMED ", 0), 0u) << nextLine;
  EXPECT_GT(std::strtol(nextLine.c_str() + 13, nullptr, 10), token);
  EXPECT_EQ(owner.WaitExit(), 0);
  EXPECT_EQ(next.WaitExit(), 0);
}

struct LocalKind {
  const char* create;
  const char* prefix;
};

class LocalFencing : public ::testing::TestWithParam<LocalKind> {};

TEST_P(LocalFencing, OwnersSeeThemselvesAndTokensGrowWithEveryNewOwner) {
  std::string tag = Tag();
  std::string name = std::string(GetParam().prefix) + "TVFENCE" + tag;
  std::string go = "\\SEM32\\TVFENCEGO" + tag;
  ChildProcess owner = SpawnReginaScript(Prologue() + kOwner, {GetParam().create, name, go});
  ExpectTokensGrowWithEveryNewOwner(owner, go, [&] {
    return SpawnReginaScript(Prologue() + kNext, {GetParam().create, name});
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalFencing,
                         ::testing::Values(LocalKind{"SemMCreate32", "\\SEM32\\"},
                                           LocalKind{"SemMCreate16", "\\SEM\\"}));

TEST(Fencing, ArgumentsAreCheckedAndTheFunctionsAreNotLoadedBySemLoad) {
  ReginaResult r = RunReginaScript(
      LoadPackagePrologue() +
      "call SemReturnValidAlways 'YES'\n"
      "say 'registered' (RxFuncQuery('SemMOwned') = 0) (RxFuncQuery('SemMFenceToken') = 0)\n"
      "call RxFuncAdd 'SemMOwned', 'torvisk', 'SemMOwned'\n"
      "call RxFuncAdd 'SemMFenceToken', 'torvisk', 'SemMFenceToken'\n"
      "say SemMOwned()\n"
      "say SemMFenceToken('SP1', 2)\n"
      "say SemMOwned('EV00000000')\n"
      "say SemMFenceToken('SP99999999')\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "registered 0 0\n"
            "ERROR: SEM0370E: SEMMOWNED requires the handle to a mutex semaphore to tell whether "
            "it is held.\n"
            "ERROR: SEM0380E: SEMMFENCETOKEN requires the handle to a mutex semaphore to give its "
            "fencing token.\n"
            "ERROR: SEM0010E: Bad handle EV00000000 passed in to SEMMOWNED.\n"
            "ERROR: SEM0010E: Bad handle SP99999999 passed in to SEMMFENCETOKEN.\n");
}

class ClusterFencing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
  }
  static ChildProcess Spawn(const EtcdCluster& etcd, const std::string& host, int ttl,
                            const std::string& body, const std::vector<std::string>& args) {
    ScopedEnvironment scoped(HostEnv(etcd, host, ttl));
    // In a session of its own: a holder the test stops stays stopped (the
    // kernel sends SIGHUP and SIGCONT to stopped members of a process
    // group that becomes orphaned, as the test's may when a runner's shell
    // ends).
    return SpawnReginaScriptUnder({"setsid"}, Prologue() + body, args);
  }
};

TEST_F(ClusterFencing, OwnersSeeThemselvesAndTokensGrowWithEveryNewOwner) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::string name = "\\SEM32\\CLUSTER\\F" + tag, go = "\\SEM32\\TVFENCEGO" + tag;
  ChildProcess owner = Spawn(etcd, "host-a", 10, kOwner, {"SemMCreate", name, go});
  ExpectTokensGrowWithEveryNewOwner(owner, go, [&] {
    return Spawn(etcd, "host-b", 10, kNext, {"SemMCreate", name});
  });
}

// A holder stopped past its lease, resumed, asks before it commits: it
// no longer holds, and the owner that came in the meantime has a larger
// token, which a store that remembers the largest token seen would hold
// against the late writer.
TEST_F(ClusterFencing, AHolderStoppedPastItsLeaseIsNotOwnedWhenResumed) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::string name = "\\SEM32\\CLUSTER\\G" + tag, go = "\\SEM32\\TVFENCEGO" + tag;
  ChildProcess stalled = Spawn(etcd, "host-a", 2,
                               "parse arg name go\n"
                               "m = SemMCreate(name)\n"
                               "e = SemECreate(go)\n"
                               "call SemMClaim m\n"
                               "say 'held' SemMOwned(m) SemMFenceToken(m)\n"
                               "call SemEWait e, 60000\n"
                               "say 'resumed' SemMOwned(m) '['SemMFenceToken(m)']'\n",
                               {name, go});
  std::string held = NextLine(stalled);
  ASSERT_EQ(held.rfind("held 1 ", 0), 0u) << held;
  long token = std::strtol(held.c_str() + 7, nullptr, 10);
  stalled.Kill(SIGSTOP);
  ChildProcess next = Spawn(etcd, "host-b", 10,
                            "parse arg name\nm = SemMCreate(name)\n"
                            "say SemMClaim(m, 20000) SemMOwned(m) SemMFenceToken(m)\n",
                            {name});
  std::string took = NextLine(next);
  ASSERT_EQ(took.rfind("CLAIMED 1 ", 0), 0u) << took;
  EXPECT_GT(std::strtol(took.c_str() + 10, nullptr, 10), token);
  stalled.Kill(SIGCONT);
  PostEvent(go);
  EXPECT_EQ(NextLine(stalled), "resumed 0 []");
  EXPECT_EQ(stalled.WaitExit(), 0);
  EXPECT_EQ(next.WaitExit(), 0);
}

}  // namespace
}  // namespace torvisk::test
