// SPDX-License-Identifier: MIT
// Who holds a semaphore, judged through regina where pids mislead: two
// processes that are both pid 1 of their own pid namespaces, and a second
// handle of a process that holds a 16-bit semaphore. Then the namespace's
// own faults: a process stopped while it holds the namespace lock, and a
// semaphore file shrunk by another process. Those two run in a mount
// namespace with a /dev/shm of their own, so no other test meets them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/semaphores.h"
#include "pid_namespace.h"
#include "regina_runner.h"
#include "test_in_private_shm.h"
#include "test_semaphores.h"

namespace torvisk::test {
namespace {

std::string Tag() { return UniqueTag("TVID"); }

// Claims, says so with its pid, holds until "go" is posted.
const char* kHolder =
    "parse arg create name go\n"
    "interpret 'm =' create'(name)'\n"
    "e = SemECreate(go)\n"
    "say 'claim' SemMClaim(m) MyProcessID()\n"
    "call SemEWait e, 30000\n"
    "say 'release' SemMRelease(m)\n";

const char* kTry =
    "parse arg create name\n"
    "interpret 'm =' create'(name)'\n"
    "say 'claim' SemMClaim(m, 300) MyProcessID()\n";

struct Kind {
  const char* create;
  const char* prefix;
};

class PidNamespaces : public ::testing::TestWithParam<Kind> {};

// Both are pid 1 (and thread 1): the second must still wait for the first.
TEST_P(PidNamespaces, SameIdsInTwoNamespacesAreTwoHolders) {
  if (!CanMakePidNamespaces()) GTEST_SKIP() << kPidNamespacesNeeded;
  std::string tag = Tag();
  std::string name = std::string(GetParam().prefix) + tag, go = "\\SEM32\\" + tag + "GO";
  const std::vector<std::string> ownNamespace = OwnPidNamespace();
  ChildProcess holder = SpawnReginaScriptUnder(ownNamespace, LoadPackagePrologue() + kHolder,
                                               {GetParam().create, name, go});
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED 1");
  ChildProcess other = SpawnReginaScriptUnder(ownNamespace, LoadPackagePrologue() + kTry,
                                              {GetParam().create, name});
  EXPECT_EQ(other.NextLine(), "claim TIMEOUT 1");
  EXPECT_EQ(other.WaitExit(), 0);
  PostEventNamed(go);
  EXPECT_EQ(holder.NextLine(), "release ");
  EXPECT_EQ(holder.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PidNamespaces,
                         ::testing::Values(Kind{"SemMCreate32", "\\SEM32\\"},
                                           Kind{"SemMCreate16", "\\SEM\\"}),
                         [](const auto& info) { return std::string(info.param.create); });

TEST(Sem16Handles, AnyHandleOfTheHoldingProcessHasIt) {
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "n = '\\SEM\\" + Tag() + "'\n"
                                   "h1 = SemMCreate16(n); h2 = SemMCreate16(n)\n"
                                   "say SemMClaim(h1) SemMClaim(h2, 1000)\n"
                                   "call SemMRelease h2\n"
                                   "say SemMClaim(h1, 0)\n");
  EXPECT_EQ(r.output, "CLAIMED CLAIMED\nCLAIMED\n");
  EXPECT_EQ(r.exitCode, 0);
}

// --- in a /dev/shm of their own --------------------------------------------

// Takes the namespace lock, says so, and stops itself while holding it.
// It stops in a session of its own: a stopped member of a process group
// that becomes orphaned (the runner's shell ending, say) gets SIGHUP and
// SIGCONT from the kernel, which would end the stop this test is about.
TORVISK_TEST_CHILD(stop_holding_namespace_lock) {
  if (setsid() < 0) return 2;
  platform::local::internal::SemNamespaceLock lock;
  if (lock.Acquire() != NO_ERROR) return 1;
  printf("locked\n");
  fflush(stdout);
  raise(SIGSTOP);
  return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(NamespaceLock, AStoppedHolderBlocksNobodyForEver) {
  if (!InPrivateShm()) {
    return RunInPrivateShm();
  }
  std::string tag = Tag();
  // A script with a semaphore open, waiting to be told to end.
  ChildProcess script = SpawnReginaScript(LoadPackagePrologue() +
                                          "m = SemMCreate('\\SEM32\\" + tag + "')\n"
                                          "e = SemECreate('\\SEM32\\" + tag + "GO')\n"
                                          "say 'made'\n"
                                          "call SemEWait e, 30000\n"
                                          "say 'ending'\n");
  ASSERT_EQ(script.NextLine(), "made");
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(("\\SEM32\\" + tag + "GO").c_str(), &go), NO_ERROR);

  ChildProcess stopped = ChildProcess::Spawn("stop_holding_namespace_lock");
  ASSERT_EQ(stopped.NextLine(), "locked");
  int status = 0;
  ASSERT_EQ(waitpid(stopped.pid(), &status, WUNTRACED), stopped.pid());
  ASSERT_TRUE(WIFSTOPPED(status));

  // A create gives up with a timeout rather than hanging.
  auto start = std::chrono::steady_clock::now();
  ReginaResult create = RunReginaScript(LoadPackagePrologue() +
                                        "call SemReturnValidAlways 'YES'\n"
                                        "say SemMCreate('\\SEM32\\" + tag + "B')\n");
  EXPECT_NE(create.output.find("(System Error: 640)"), std::string::npos) << create.output;
  EXPECT_LT(SecondsSince(start), 30.0);

  // A stop signal ends the wait at once.
  ChildProcess waiting = SpawnReginaScript(LoadPackagePrologue() +
                                           "say 'go'\n"
                                           "h = SemECreate('\\SEM32\\" + tag + "C')\n"
                                           "say 'created' h\n");
  ASSERT_EQ(waiting.NextLine(), "go");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  waiting.Kill(SIGTERM);
  start = std::chrono::steady_clock::now();
  int rc = waiting.WaitExit();
  EXPECT_NE(rc, 0);
  EXPECT_LT(SecondsSince(start), 4.0);

  // And a script's exit does not wait for the lock without limit.
  ASSERT_EQ(DosPostEventSem(go), NO_ERROR);
  EXPECT_EQ(script.NextLine(), "ending");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(script.WaitExit(), 0);
  EXPECT_LT(SecondsSince(start), 4.0);

  kill(stopped.pid(), SIGCONT);
  EXPECT_EQ(stopped.WaitExit(), 0);
  // With the lock free again, the script's leftovers are cleared on demand.
  HMTX m = 0;
  EXPECT_EQ(DosOpenMutexSem(("\\SEM32\\" + tag).c_str(), &m), ERROR_SEM_NOT_FOUND);
}

TEST(ShrunkFile, ReportedAsBadDataNeverACrash) {
  if (!InPrivateShm()) {
    return RunInPrivateShm();
  }
  std::string dir = platform::SemDirectoryPath();
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "call SemReturnValidAlways 'YES'\n"
                                   "e = SemECreate('\\SEM32\\" + Tag() + "')\n"
                                   "m = SemMCreate('\\SEM32\\" + Tag() + "')\n"
                                   "address system 'truncate -s 0 " + dir + "/chunk-0000'\n"
                                   "say SemEPost(e)\n"
                                   "say SemMClaim(m, 0)\n"
                                   "say 'alive'\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("(System Error: 13)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("alive"), std::string::npos) << r.output;
}

// Calls whose value could pass for success (an empty release, a count of
// 0) report the damage instead; a release of what the caller does not
// hold stays silent, damaged or not.
TEST(ShrunkFile, ReleaseResetAndQueryReportTheDamage) {
  if (!InPrivateShm()) {
    return RunInPrivateShm();
  }
  std::string dir = platform::SemDirectoryPath();
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "call SemReturnValidAlways 'YES'\n"
                                   "e = SemECreate('\\SEM32\\" + Tag() + "')\n"
                                   "m = SemMCreate('\\SEM32\\" + Tag() + "')\n"
                                   "free = SemMCreate('\\SEM32\\" + Tag() + "')\n"
                                   "call SemEPost e\n"
                                   "say 'claim' SemMClaim(m)\n"
                                   "say 'intact' SemEQueryPostCount(e) '['SemMRelease(free)']'\n"
                                   "address system 'truncate -s 0 " + dir + "/chunk-0000'\n"
                                   "say SemMRelease(m)\n"
                                   "say SemEReset(e)\n"
                                   "say SemEQueryPostCount(e)\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "claim CLAIMED\n"
            "intact 1 []\n"
            "ERROR: SEM0170E: SEMMRELEASE requires the handle to a mutex semaphore to release it. "
            "(System Error: 13)\n"
            "ERROR: SEM0330E: SEMERESET requires the handle to an event semaphore to reset it. "
            "(System Error: 13)\n"
            "ERROR: SEM0350E: SEMEQUERYPOSTCOUNT requires the handle to an event semaphore to query "
            "its post count. (System Error: 13)\n");
}

std::set<std::string> FilesOf(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.insert(e->d_name);
  closedir(d);
  return names;
}

// Claims, then holds until the file `go` appears (every semaphore of the
// script lives in the chunk that is damaged, so none can say when).
const char* kHoldUntilFile =
    "parse arg name go\n"
    "call SemReturnValidAlways 'YES'\n"
    "m = SemMCreate32(name)\n"
    "say 'claim' SemMClaim(m)\n"
    "do while stream(go, 'c', 'query exists') = ''\n"
    "  address system 'sleep 0.05'\n"
    "end\n"
    "say 'release' SemMRelease(m)\n"
    "say 'done'\n";

TEST(DamagedChunk, TruncatedAndGrownAgainNoSecondScriptClaimsWhatTheHolderHolds) {
  if (!InPrivateShm()) {
    return RunInPrivateShm();
  }
  std::string dir = platform::SemDirectoryPath(), tag = Tag();
  std::string name = "\\SEM32\\" + tag, go = "/tmp/" + tag + ".go";
  ChildProcess holder = SpawnReginaScript(LoadPackagePrologue() + kHoldUntilFile, {name, go});
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED");
  {
    int fd = open((dir + "/chunk-0000").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(platform::local::internal::kSemChunkSize)), 0);
    close(fd);
  }
  ReginaResult other = RunReginaScript(LoadPackagePrologue() +
                                       "call SemReturnValidAlways 'YES'\n"
                                       "m = SemMCreate32('" + name + "')\n"
                                       "say 'claim' SemMClaim(m, 300)\n");
  EXPECT_EQ(other.output.find("CLAIMED"), std::string::npos) << other.output;
  EXPECT_NE(other.output.find("(System Error: 13)"), std::string::npos) << other.output;
  // Listed as open and damaged, and clean keeps it.
  std::vector<platform::SemReport> seen;
  ASSERT_EQ(platform::ReportSemaphoresNamed(name, &seen), NO_ERROR);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].damaged);
  EXPECT_GE(seen[0].openCount, 1);
  std::vector<std::string> removed;
  ASSERT_EQ(platform::CleanStaleSemaphores(&removed), NO_ERROR);
  EXPECT_TRUE(removed.empty()) << removed.front();
  ASSERT_EQ(platform::ReportSemaphoresNamed(name, &seen), NO_ERROR);
  EXPECT_EQ(seen.size(), 1u);
  // Once the holder has ended, nothing of it is left.
  close(open(go.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  EXPECT_NE(holder.NextLine().find("(System Error: 13)"), std::string::npos);
  EXPECT_EQ(holder.NextLine(), "done");
  EXPECT_EQ(holder.WaitExit(), 0);
  unlink(go.c_str());
  EXPECT_EQ(FilesOf(dir), std::set<std::string>{"sem.lock"});
}

TEST(NothingLeft, ScriptsThatEndNormallyLeaveOnlyTheLockFile) {
  if (!InPrivateShm()) {
    return RunInPrivateShm();
  }
  // Each makes 300 names of all kinds, holds some, and ends without
  // closing any.
  const std::string script = LoadPackagePrologue() +
                             "parse arg who\n"
                             "do i = 1 to 100\n"
                             "  m = SemMCreate32('\\SEM32\\LEFT' || who || 'M' || i)\n"
                             "  if i // 2 = 0 then call SemMClaim m\n"
                             "  e = SemECreate('\\SEM32\\LEFT' || who || 'E' || i)\n"
                             "  call SemEPost e\n"
                             "  s = SemMCreate16('\\SEM\\LEFT' || who || 'S' || i)\n"
                             "  if i // 3 = 0 then call SemMClaim s\n"
                             "end\n"
                             "say 'made'\n";
  std::vector<ChildProcess> scripts;
  for (int who = 0; who < 4; ++who)
    scripts.push_back(SpawnReginaScript(script, {std::to_string(who)}));
  for (ChildProcess& one : scripts) {
    EXPECT_EQ(one.NextLine(), "made");
    EXPECT_EQ(one.WaitExit(), 0);
  }
  EXPECT_EQ(FilesOf(platform::SemDirectoryPath()), std::set<std::string>{"sem.lock"});
}

}  // namespace
}  // namespace torvisk::test
