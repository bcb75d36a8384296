// SPDX-License-Identifier: MIT
// Scripts that end with cluster semaphores still open, held and waited
// on, against a real etcd started here: no exit ends in a crash, with TLS
// or without, and what they had in the cluster is gone once they are.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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

// Opens mutexes and events, holds some, posts one, and ends with all of
// them open; the short lease keeps the keep-alive thread busy in the
// client library while the interpreter ends.
const char* kEndsWithHandlesOpen =
    "parse arg name\n"
    "do i = 1 to 4\n"
    "  m.i = SemMCreate(name'M'i)\n"
    "  if i // 2 = 1 then call SemMClaim m.i, 5000\n"
    "  e.i = SemECreate(name'E'i)\n"
    "end\n"
    "call SemEPost e.1\n"
    "call SemEWait SemECreate('\\SEM32\\TVEXITPAUSE'), 300\n"
    "say 'ending'\n";

struct ExitCase {
  const char* label;
  bool tls;
};

class ClusterExit : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
  }
};

TEST_P(ClusterExit, ManyExitsWithHandlesOpenNeverCrashAndLeaveNoKeys) {
  EtcdCluster etcd(EtcdOptions{1, GetParam().tls, false});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  Env env = etcd.ClientEnvironment();
  env.push_back({"TORVISK_CLUSTER_TTL", "2"});
  const int kRounds = 6, kParallel = 6;
  std::vector<std::string> names;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<ChildProcess> scripts;
    for (int i = 0; i < kParallel; ++i) {
      env.push_back({"TORVISK_CLUSTER_HOST", "host-" + std::to_string(i)});
      ScopedEnvironment scoped(env);
      env.pop_back();
      // Half of them share names, so that some exits find others waiting.
      std::string name = "\\SEM32\\CLUSTER\\X" + Tag();
      if (i % 2 == 1) name = names.back();
      names.push_back(name);
      scripts.push_back(SpawnReginaScript(
          LoadPackagePrologue() + kEndsWithHandlesOpen,
          {name}));
    }
    for (ChildProcess& script : scripts) {
      std::string line;
      EXPECT_TRUE(script.ReadLine(&line, 30000)) << "no output";
      EXPECT_EQ(line, "ending");
      // A crash shows as 128 + the signal.
      EXPECT_EQ(script.WaitExit(), 0) << GetParam().label << " round " << round;
    }
  }
  // Nobody has any of them open now: no key of theirs is left.
  std::string keys;
  ASSERT_EQ(etcd.Etcdctl({"get", "--prefix", "--keys-only", "/torvisk/"}, &keys), 0);
  EXPECT_EQ(keys, "");
}

// The keys under /torvisk/ the cluster has now, once it answers; "<none read>"
// while it does not.
std::string KeysNow(const EtcdCluster& etcd) {
  std::string keys;
  if (etcd.Etcdctl({"get", "--prefix", "--keys-only", "/torvisk/"}, &keys) != 0) return "<none read>";
  return keys;
}

// Waits (generously: the cluster removes them one lease time after the
// last opener, here 2 s) until no key is left; the keys left otherwise.
std::string KeysLeftAfterTheLeases(const EtcdCluster& etcd) {
  std::string keys;
  for (int i = 0; i < 240; ++i) {
    keys = KeysNow(etcd);
    if (keys.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return keys;
}

std::string RunTool(const Env& env, const std::vector<std::string>& args) {
  ScopedEnvironment scoped(env);
  std::vector<std::string> argv{BuildDir() + "/torvisk-sem"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tool = ChildProcess::SpawnCommand(argv);
  std::string out, line;
  while (tool.ReadLine(&line, 20000)) out += line + "\n";
  out += "exit " + std::to_string(tool.WaitExit()) + "\n";
  return out;
}

// The member hangs while the script ends: the keep-alive thread is then
// inside the client library, waiting for an answer, when the interpreter
// exits. The exit still ends cleanly. Nobody could tell the cluster, yet
// once the leases have run out no key of the semaphores is left, the
// holder and state keys included. torvisk-sem shows the semaphores while
// they live, and clean removes keys bound to no lease (as a version that
// left them would have).
TEST_P(ClusterExit, AnExitWhileTheMemberHangsNeverCrashesAndLeavesNoKey) {
  EtcdCluster etcd(EtcdOptions{1, GetParam().tls, false});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  Env env = etcd.ClientEnvironment();
  env.push_back({"TORVISK_CLUSTER_TTL", "2"});
  env.push_back({"TORVISK_CLUSTER_TIMEOUT", "2"});
  std::vector<ChildProcess> scripts;
  std::vector<std::string> names;
  std::string go = "\\SEM32\\TVEXITGO" + Tag();
  for (int i = 0; i < 4; ++i) {
    names.push_back("\\SEM32\\CLUSTER\\Y" + Tag());
    env.push_back({"TORVISK_CLUSTER_HOST", "host-" + std::to_string(i)});
    ScopedEnvironment scoped(env);
    env.pop_back();
    scripts.push_back(SpawnReginaScript(LoadPackagePrologue() +
                                            "parse arg name go\n"
                                            "g = SemECreate(go)\n"
                                            "m = SemMCreate(name'M')\n"
                                            "call SemMClaim m, 5000\n"
                                            "call SemEPost SemECreate(name'E')\n"
                                            "say 'ready'\n"
                                            "call SemEWait g, 30000\n",
                                        {names.back(), go}));
  }
  for (ChildProcess& script : scripts) {
    std::string line;
    ASSERT_TRUE(script.ReadLine(&line, 30000));
    ASSERT_EQ(line, "ready");
  }
  std::string shown = RunTool(env, {"show", names.back() + "M"});
  EXPECT_NE(shown.find("cluster"), std::string::npos) << shown;
  EXPECT_NE(shown.find("exit 0"), std::string::npos) << shown;
  etcd.Pause(0);
  // Long enough for every keep-alive thread to be waiting on the member.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  HEV g = 0;
  ASSERT_EQ(DosOpenEventSem(go.c_str(), &g), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(g), NO_ERROR);
  for (ChildProcess& script : scripts) EXPECT_EQ(script.WaitExit(), 0) << GetParam().label;
  DosCloseEventSem(g);
  etcd.Resume(0);
  // Once etcd has expired the leases (2 s), nothing is left.
  EXPECT_EQ(KeysLeftAfterTheLeases(etcd), "");
  // A key of a semaphore bound to no lease, and its lease key bound to
  // none: clean removes them, a live semaphore's keys it leaves.
  std::string live = "\\SEM32\\CLUSTER\\LIVE" + Tag(), liveGo = "\\SEM32\\TVEXITLIVE" + Tag();
  ScopedEnvironment scoped(env);
  ChildProcess keeper = SpawnReginaScript(LoadPackagePrologue() +
                                              "parse arg name go\n"
                                              "g = SemECreate(go)\n"
                                              "m = SemMCreate(name)\n"
                                              "say 'ready'\n"
                                              "call SemEWait g, 30000\n",
                                          {live, liveGo});
  std::string line;
  ASSERT_TRUE(keeper.ReadLine(&line, 30000));
  ASSERT_EQ(line, "ready");
  std::string user = KeysNow(etcd);
  ASSERT_EQ(user.rfind("/torvisk/", 0), 0u) << user;
  user = user.substr(0, user.find("/m/") + 1);  // /torvisk/<user>/
  std::string leftover = "\\SEM32\\CLUSTER\\LEFT" + Tag();
  std::string base = user + "m/%5CSEM32%5CCLUSTER%5C" + leftover.substr(15) + "/";
  ASSERT_EQ(etcd.Etcdctl({"put", base + "h", "x"}), 0);
  ASSERT_EQ(etcd.Etcdctl({"put", base + "l", "1"}), 0);
  std::string cleaned = RunTool(env, {"clean"});
  EXPECT_NE(cleaned.find("removed " + leftover + "\n"), std::string::npos) << cleaned;
  EXPECT_EQ(cleaned.find(live), std::string::npos) << cleaned;
  std::string keys = KeysNow(etcd);
  EXPECT_EQ(keys.find(base), std::string::npos) << keys;
  EXPECT_NE(keys.find("/l\n"), std::string::npos) << keys;  // the live one's
  HEV lg = 0;
  ASSERT_EQ(DosOpenEventSem(liveGo.c_str(), &lg), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(lg), NO_ERROR);
  EXPECT_EQ(keeper.WaitExit(), 0);
  DosCloseEventSem(lg);
}

// The same through the services in a program of its own: it returns
// from main while holding, its member hanging, so its exit runs every
// exit handler with the keep-alive thread inside the client library.
TORVISK_TEST_CHILD(exit_while_holding) {
  HMTX m = 0;
  HEV go = 0;
  if (DosCreateEventSem(args[1].c_str(), &go, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
  if (DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 1) != NO_ERROR) return 3;
  printf("held\n");
  fflush(stdout);
  DosWaitEventSem(go, 30000);
  return 0;
}

TEST_P(ClusterExit, AProgramThatReturnsFromMainWhileTheMemberHangsEndsCleanly) {
  EtcdCluster etcd(EtcdOptions{1, GetParam().tls, false});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  Env env = etcd.ClientEnvironment();
  env.push_back({"TORVISK_CLUSTER_TTL", "2"});
  env.push_back({"TORVISK_CLUSTER_TIMEOUT", "2"});
  for (int round = 0; round < 4; ++round) {
    std::string tag = Tag();
    std::string name = "\\SEM32\\CLUSTER\\Z" + tag, go = "\\SEM32\\TVEXITZ" + tag;
    ChildProcess child;
    {
      ScopedEnvironment scoped(env);
      child = ChildProcess::Spawn("exit_while_holding", {name, go});
    }
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 30000));
    ASSERT_EQ(line, "held");
    etcd.Pause(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    HEV e = 0;
    ASSERT_EQ(DosOpenEventSem(go.c_str(), &e), NO_ERROR);
    ASSERT_EQ(DosPostEventSem(e), NO_ERROR);
    EXPECT_EQ(child.WaitExit(), 0) << GetParam().label << " round " << round;
    DosCloseEventSem(e);
    etcd.Resume(0);
  }
}

// Holds a cluster mutex, then asks the TLS library to tell, from inside
// its exit clean-up, how many threads the process still has: by then
// module end must have stopped the keep-alive thread (and revoked the
// lease), leaving the main thread alone.
TORVISK_TEST_CHILD(count_threads_at_tls_clean_up) {
  HMTX m = 0;
  if (DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 1) != NO_ERROR) return 2;
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  auto atCleanUp = crypto ? reinterpret_cast<int (*)(void (*)())>(dlsym(crypto, "OPENSSL_atexit"))
                          : nullptr;
  if (!atCleanUp) {
    printf("no OpenSSL 3 in the process\n");
    return 0;
  }
  atCleanUp([] {
    int threads = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
      while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++threads;
      closedir(tasks);
    }
    printf("threads at the TLS clean-up: %d\n", threads);
    fflush(stdout);
  });
  printf("held\n");
  fflush(stdout);
  return 0;
}

TEST_P(ClusterExit, TheKeepAliveHasEndedBeforeTheTlsLibraryCleansUp) {
  EtcdCluster etcd(EtcdOptions{1, GetParam().tls, false});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  Env env = etcd.ClientEnvironment();
  ChildProcess child;
  {
    ScopedEnvironment scoped(env);
    child = ChildProcess::Spawn("count_threads_at_tls_clean_up", {"\\SEM32\\CLUSTER\\W" + Tag()});
  }
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line, 30000));
  if (line == "no OpenSSL 3 in the process") GTEST_SKIP() << "libcurl is not built with OpenSSL 3";
  ASSERT_EQ(line, "held");
  ASSERT_TRUE(child.ReadLine(&line, 30000));
  EXPECT_EQ(line, "threads at the TLS clean-up: 1");
  EXPECT_EQ(child.WaitExit(), 0);
}

class ClusterKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
  }
};

// Holds a 32-bit and a 16-bit cluster mutex and posts a plain and a
// post-one event, then waits to be killed.
const char* kOpensEveryKind =
    "parse arg name name16 go\n"
    "g = SemECreate(go)\n"
    "m = SemMCreate(name'M')\n"
    "s = SemMCreate(name16)\n"
    "e = SemECreate(name'E')\n"
    "p = SemECreate(name'P', 'POSTONE')\n"
    "say 'claims' SemMClaim(m, 5000) SemMClaim(s, 5000)\n"
    "call SemEPost e\n"
    "call SemEPost p\n"
    "say 'ready'\n"
    "call SemEWait g, 60000\n";

// A semaphore nobody has open any more leaves no key behind, however its
// last opener went: here killed after another opener had ended normally.
// Its holder and state keys go with the semaphore's lease, which nobody
// renews now; nothing else (no later create, no clean) is needed.
TEST_F(ClusterKeys, TheLastOpenerKilledLeavesNoKeyOnceTheLeaseTimeHasPassed) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::vector<std::string> args{"\\SEM32\\CLUSTER\\K" + tag, "\\SEM\\CLUSTER\\K" + tag,
                                "\\SEM32\\TVKEYSGO" + tag};
  ChildProcess last = SpawnOnHost(HostEnv(etcd, "host-a", 2), kOpensEveryKind, args);
  ASSERT_EQ(NextLine(last), "claims CLAIMED CLAIMED");
  ASSERT_EQ(NextLine(last), "ready");
  ReginaResult other = RunOnHost(HostEnv(etcd, "host-b", 2),
                                 "parse arg name name16 .\n"
                                 "m = SemMCreate(name'M'); s = SemMCreate(name16)\n"
                                 "e = SemECreate(name'E'); p = SemECreate(name'P')\n"
                                 "say SemEQueryPostCount(e) SemEQueryPostCount(p)\n",
                                 args);
  EXPECT_EQ(other.output, "1 1\n");
  std::string keys = KeysNow(etcd);
  for (const char* part : {"/h\n", "/v\n", "/l\n"}) EXPECT_NE(keys.find(part), std::string::npos) << keys;
  last.Kill(SIGKILL);
  last.WaitExit();
  EXPECT_EQ(KeysLeftAfterTheLeases(etcd), "");
}

// While any opener lives, an event keeps its state after its creator and
// poster has gone, even when the opener left renews at a pace of its own
// (its lease is ten times longer than the one the event was made with).
// The event's lease is 4 s, so that a busy machine cannot make the live
// opener miss its renewals.
TEST_F(ClusterKeys, AnEventKeepsItsStateWhileAnyOpenerLives) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::vector<std::string> args{"\\SEM32\\CLUSTER\\KE" + tag, "\\SEM32\\TVKEEPGO" + tag};
  ChildProcess poster = SpawnOnHost(HostEnv(etcd, "host-a", 4),
                                    "parse arg name .\n"
                                    "e = SemECreate(name'E'); p = SemECreate(name'P', 'POSTONE')\n"
                                    "call SemEPost e; call SemEPost p; call SemEPost p\n"
                                    "say 'posted'\n"
                                    "call SemEWait SemECreate(name'X'), 60000\n",
                                    args);
  ASSERT_EQ(NextLine(poster), "posted");
  ChildProcess keeper = SpawnOnHost(HostEnv(etcd, "host-b", 40),
                                    "parse arg name go\n"
                                    "g = SemECreate(go)\n"
                                    "e = SemECreate(name'E'); p = SemECreate(name'P')\n"
                                    "say 'opened'\n"
                                    "call SemEWait g, 60000\n"
                                    "say SemEQueryPostCount(e) SemEQueryPostCount(p)\n"
                                    "say 'wait' SemEWait(p, 0) SemEWait(p, 0) SemEWait(p, 0)\n",
                                    args);
  ASSERT_EQ(NextLine(keeper), "opened");
  poster.Kill(SIGKILL);
  poster.WaitExit();
  // More than two of the event's lease times, the keeper its only opener.
  std::this_thread::sleep_for(std::chrono::milliseconds(9000));
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(args[1].c_str(), &go), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(go), NO_ERROR);
  EXPECT_EQ(NextLine(keeper), "1 2");
  EXPECT_EQ(NextLine(keeper), "wait CLAIMED CLAIMED TIMEOUT");
  EXPECT_EQ(keeper.WaitExit(), 0);
  DosCloseEventSem(go);
  // The keeper's end was the last close: nothing is left.
  EXPECT_EQ(KeysLeftAfterTheLeases(etcd), "");
}

// An outage longer than every lease: the semaphore's own lease runs out
// with the process's, its state with it. The next claim and post let it a
// new lease and go on, and once its last opener is killed no key is left.
TEST_F(ClusterKeys, AfterAnOutageLongerThanTheLeaseTheSemaphoresGoOnAndLeaveNoKey) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::string go = "\\SEM32\\TVOUTAGEGO" + tag;
  ChildProcess opener = SpawnOnHost(HostEnv(etcd, "host-a", 2),
                                    "parse arg name go\n"
                                    "g = SemECreate(go)\n"
                                    "m = SemMCreate(name'M'); e = SemECreate(name'E')\n"
                                    "say 'claim' SemMClaim(m, 5000) SemEPost(e)\n"
                                    "call SemEWait g, 60000\n"
                                    "say 'after' SemMClaim(m, 10000) SemMClaim(m, 10000)\n"
                                    "say 'count' SemEQueryPostCount(e) SemEPost(e) SemEQueryPostCount(e)\n"
                                    "call SemEWait SemECreate(go'X'), 60000\n",
                                    {"\\SEM32\\CLUSTER\\KO" + tag, go});
  ASSERT_EQ(NextLine(opener), "claim CLAIMED 0");
  etcd.Pause(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  etcd.Resume(0);
  // The cluster ends the leases when it goes on: the opener's keys go.
  std::string keys;
  for (int i = 0; i < 240; ++i) {
    keys = KeysNow(etcd);
    if (keys.find("/o/") == std::string::npos && keys != "<none read>") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(keys.find("/o/"), std::string::npos) << keys;
  HEV g = 0;
  ASSERT_EQ(DosOpenEventSem(go.c_str(), &g), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(g), NO_ERROR);
  // Its hold was lost (told once), the next claim takes it anew; the
  // event's state went with the lease, and a post counts afresh.
  EXPECT_EQ(NextLine(opener), "after TIMEOUT CLAIMED");
  EXPECT_EQ(NextLine(opener), "count 0 0 1");
  keys = KeysNow(etcd);
  for (const char* part : {"/h\n", "/v\n", "/l\n"}) EXPECT_NE(keys.find(part), std::string::npos) << keys;
  opener.Kill(SIGKILL);
  opener.WaitExit();
  DosCloseEventSem(g);
  EXPECT_EQ(KeysLeftAfterTheLeases(etcd), "");
}

// Makes a cluster mutex (32-bit, or 16-bit with a third argument), then
// claims it once told to go.
TORVISK_TEST_CHILD(claim_when_told) {
  HEV go = 0;
  if (DosCreateEventSem(args[1].c_str(), &go, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
  bool system16 = args.size() > 2;
  HMTX m = 0;
  HSEM s = 0;
  if ((system16 ? DosCreateSem(1, &s, args[0].c_str())
                : DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 0)) != NO_ERROR)
    return 3;
  printf("made\n");
  fflush(stdout);
  if (DosWaitEventSem(go, 60000) != NO_ERROR) return 4;
  unsigned rc = static_cast<unsigned>(system16 ? DosSemRequest(s, 20000) : DosRequestMutexSem(m, 20000));
  printf("claim %u\n", rc);
  fflush(stdout);
  // The last close removes the mutex's keys at once.
  if (system16) return DosSemClear(s) == NO_ERROR && DosCloseSem(s) == NO_ERROR ? 0 : 5;
  return DosReleaseMutexSem(m) == NO_ERROR && DosCloseMutexSem(m) == NO_ERROR ? 0 : 5;
}

// A holder killed while another process keeps the mutex open: its holder
// key outlives the holder's lease, so the next owner learns that the
// owner died, however long after the death it claims. (The mutex is made
// by the process that stays, with the longer lease: a busy machine cannot
// make it miss the renewals of the mutex's lease.)
TEST_F(ClusterKeys, TheNextOwnerLearnsOfAHoldersDeathLongAfterIt) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  for (const std::string& name : {"\\SEM32\\CLUSTER\\KD" + tag, "\\SEM\\CLUSTER\\KD" + tag}) {
    std::string go = "\\SEM32\\TVDIEDGO" + tag + (name[4] == '3' ? "A" : "B");
    ChildProcess next;
    {
      ScopedEnvironment scoped(HostEnv(etcd, "host-b", 20));
      std::vector<std::string> childArgs{name, go};
      if (name[4] != '3') childArgs.push_back("16-bit");
      next = ChildProcess::Spawn("claim_when_told", childArgs);
    }
    ASSERT_EQ(NextLine(next), "made");
    ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a", 2),
                                      "parse arg name pause\n"
                                      "m = SemMCreate(name)\n"
                                      "say 'claim' SemMClaim(m, 5000)\n"
                                      "call SemEWait SemECreate(pause), 60000\n",
                                      {name, go + "P"});
    ASSERT_EQ(NextLine(holder), "claim CLAIMED");
    holder.Kill(SIGKILL);
    holder.WaitExit();
    // Three of the holder's lease times.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    HEV g = 0;
    ASSERT_EQ(DosOpenEventSem(go.c_str(), &g), NO_ERROR);
    ASSERT_EQ(DosPostEventSem(g), NO_ERROR);
    EXPECT_EQ(NextLine(next), "claim " + std::to_string(ERROR_SEM_OWNER_DIED)) << name;
    EXPECT_EQ(next.WaitExit(), 0);
    DosCloseEventSem(g);
  }
  EXPECT_EQ(KeysLeftAfterTheLeases(etcd), "");
}

INSTANTIATE_TEST_SUITE_P(Transports, ClusterExit,
                         ::testing::Values(ExitCase{"plain", false}, ExitCase{"tls", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace torvisk::test
