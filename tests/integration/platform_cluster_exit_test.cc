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
// exits. The exit still ends cleanly. Nobody could tell the cluster, so
// the semaphores' holder and state keys stay after the leases have ended;
// torvisk-sem clean removes them (it shows the semaphores while they live).
TEST_P(ClusterExit, AnExitWhileTheMemberHangsNeverCrashesAndCleanRemovesWhatIsLeft) {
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
  // Once etcd has expired the leases (2 s) only the unbound keys are left.
  std::string keys = "<none read>";
  for (int i = 0; i < 60; ++i) {
    if (etcd.Etcdctl({"get", "--prefix", "--keys-only", "/torvisk/"}, &keys) == 0 &&
        keys.find("/o/") == std::string::npos && keys.find("/w/") == std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::string cleaned = RunTool(env, {"clean"});
  for (const std::string& name : names)
    EXPECT_NE(cleaned.find("removed " + name + "M\n"), std::string::npos) << cleaned;
  ASSERT_EQ(etcd.Etcdctl({"get", "--prefix", "--keys-only", "/torvisk/"}, &keys), 0);
  EXPECT_EQ(keys, "");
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

INSTANTIATE_TEST_SUITE_P(Transports, ClusterExit,
                         ::testing::Values(ExitCase{"plain", false}, ExitCase{"tls", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace torvisk::test
