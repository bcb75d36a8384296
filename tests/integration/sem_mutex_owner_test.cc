// SPDX-License-Identifier: MIT
// Who owns a 32-bit mutex when ids mislead and owners end: a waiter of
// another pid namespace with the holder's very pid leaving (on a timeout,
// or killed while it sleeps), a killed process that held more mutexes
// than the kernel's robust list could ever track, and a thread that ends
// holding while its process lives on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "pid_namespace.h"
#include "regina_runner.h"
#include "test_semaphores.h"

namespace torvisk::test {
namespace {

std::string Tag() { return UniqueTag("TVMO"); }

// Claims, says so with its pid, holds until "go" is posted.
const char* kHolder =
    "parse arg name go\n"
    "m = SemMCreate32(name)\n"
    "e = SemECreate(go)\n"
    "say 'claim' SemMClaim(m) MyProcessID()\n"
    "call SemEWait e, 60000\n"
    "say 'release' SemMRelease(m)\n";

// Claims with the timeout given ('' waits without limit).
const char* kClaimer =
    "parse arg name timeout\n"
    "m = SemMCreate32(name)\n"
    "say 'waiting' MyProcessID()\n"
    "if timeout = '' then say 'claim' SemMClaim(m)\n"
    "else say 'claim' SemMClaim(m, timeout)\n";

// Every claimer is pid 1 of a pid namespace of its own, like the holder;
// when one leaves, whether on its timeout or killed while it sleeps in the
// claim, the holder still holds: a third process must not get the mutex.
TEST(MutexOwnerAcrossPidNamespaces, AWaiterWithTheHoldersPidLeavingFreesNothing) {
  if (!CanMakePidNamespaces()) GTEST_SKIP() << kPidNamespacesNeeded;
  std::string tag = Tag();
  std::string name = "\\SEM32\\" + tag, go = "\\SEM32\\" + tag + "GO";
  const std::vector<std::string> own = OwnPidNamespace();
  ChildProcess holder = SpawnReginaScriptUnder(own, LoadPackagePrologue() + kHolder, {name, go});
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED 1");

  ChildProcess timesOut =
      SpawnReginaScriptUnder(own, LoadPackagePrologue() + kClaimer, {name, "300"});
  EXPECT_EQ(timesOut.NextLine(), "waiting 1");
  EXPECT_EQ(timesOut.NextLine(), "claim TIMEOUT");
  EXPECT_EQ(timesOut.WaitExit(), 0);

  ChildProcess killed = SpawnReginaScriptUnder(own, LoadPackagePrologue() + kClaimer, {name, ""});
  EXPECT_EQ(killed.NextLine(), "waiting 1");
  // Let it reach its sleep in the claim (a kill before that proves less,
  // never a false failure).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  killed.Kill(SIGKILL);  // unshare, which takes its child with it
  killed.WaitExit();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ChildProcess third = SpawnReginaScript(LoadPackagePrologue() + kClaimer, {name, "300"});
  third.NextLine();
  EXPECT_EQ(third.NextLine(), "claim TIMEOUT");
  EXPECT_EQ(third.WaitExit(), 0);

  HMTX h = 0;
  ASSERT_EQ(DosOpenMutexSem(name.c_str(), &h), NO_ERROR);
  PID pid = 0;
  TID tid = 0;
  uint32_t count = 0;
  EXPECT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_TIMEOUT);

  PostEventNamed(go);
  EXPECT_EQ(holder.NextLine(), "release ");
  EXPECT_EQ(holder.WaitExit(), 0);
  EXPECT_EQ(DosRequestMutexSem(h, 1000), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

constexpr int kPastTheRobustList = 2100;  // the kernel's list stops at 2048

std::string ManyName(const std::string& tag, int i) {
  return "\\SEM32\\" + tag + "\\M" + std::to_string(i);
}

TORVISK_TEST_CHILD(claim_many) {
  int n = std::stoi(args[1]);
  for (int i = 0; i < n; ++i) {
    HMTX h = 0;
    if (DosCreateMutexSem(ManyName(args[0], i).c_str(), &h, DC_SEM_SHARED, 1) != NO_ERROR)
      return 1;
  }
  printf("held\n");
  fflush(stdout);
  pause();
  return 0;
}

// A process that holds more mutexes than the robust list tracks is killed
// while another keeps them open: every one of them comes to the next
// claimer, who learns that the owner died.
TEST(MutexOwnerDeath, EveryMutexOfAKilledHolderComesBackPastTheRobustListBound) {
  std::string tag = Tag();
  ChildProcess holder =
      ChildProcess::Spawn("claim_many", {tag, std::to_string(kPastTheRobustList)});
  ASSERT_TRUE(holder.WaitForLine("held", 60000));
  std::vector<HMTX> handles(kPastTheRobustList);
  for (int i = 0; i < kPastTheRobustList; ++i)
    ASSERT_EQ(DosOpenMutexSem(ManyName(tag, i).c_str(), &handles[i]), NO_ERROR) << i;
  EXPECT_EQ(DosRequestMutexSem(handles[0], 0), ERROR_TIMEOUT);
  holder.Kill(SIGKILL);
  EXPECT_EQ(holder.WaitExit(), 128 + SIGKILL);
  int diedReported = 0, queriedDead = 0;
  for (int i = 0; i < kPastTheRobustList; ++i) {
    PID pid = 0;
    TID tid = 0;
    uint32_t count = 0;
    // Asked first at the last, which the robust list never reached.
    HMTX h = handles[kPastTheRobustList - 1 - i];
    if (DosQueryMutexSem(h, &pid, &tid, &count) == ERROR_SEM_OWNER_DIED) ++queriedDead;
    if (DosRequestMutexSem(h, 5000) == ERROR_SEM_OWNER_DIED) ++diedReported;
  }
  EXPECT_EQ(queriedDead, kPastTheRobustList);
  EXPECT_EQ(diedReported, kPastTheRobustList);
  for (HMTX h : handles) {
    EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  }
}

// A thread claims (nested), holds until "go" is posted, and ends; its
// process lives on.
TORVISK_TEST_CHILD(thread_ends_holding) {
  HMTX h = 0;
  HEV go = 0;
  if (DosOpenMutexSem(args[0].c_str(), &h) != NO_ERROR ||
      DosOpenEventSem(args[1].c_str(), &go) != NO_ERROR)
    return 1;
  std::thread([&] {
    uint32_t claims = 0;
    for (int i = 0; i < 3; ++i) claims += DosRequestMutexSem(h, 0) == NO_ERROR ? 1 : 0;
    printf("held %u\n", claims);
    fflush(stdout);
    DosWaitEventSem(go, 20000);
  }).join();
  printf("ended\n");
  fflush(stdout);
  pause();
  return 0;
}

// A waiter of another process sleeps without limit while the thread
// holds; the thread ends, its process still running, and the waiter gets
// the mutex with the owner's death.
TEST(MutexOwnerDeath, AThreadEndingHoldingHandsOverToAnotherProcessWhileItsProcessLives) {
  std::string tag = Tag();
  std::string name = "\\SEM32\\" + tag, goName = "\\SEM32\\" + tag + "GO";
  HMTX h = 0;
  HEV go = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(goName.c_str(), &go, DC_SEM_SHARED, 0), NO_ERROR);
  ChildProcess child = ChildProcess::Spawn("thread_ends_holding", {name, goName});
  ASSERT_EQ(child.NextLine(), "held 3");
  std::atomic<uint32_t> waited{0xFFFF};
  std::thread waiter([&] { waited = DosRequestMutexSem(h, SEM_INDEFINITE_WAIT); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(waited.load(), 0xFFFFu);  // still waiting
  EXPECT_EQ(DosPostEventSem(go), NO_ERROR);
  EXPECT_EQ(child.NextLine(), "ended");
  waiter.join();
  EXPECT_EQ(waited.load(), ERROR_SEM_OWNER_DIED);
  // The waiter's thread got it and ended too: its death is reported in turn.
  PID pid = 0;
  TID tid = 0;
  uint32_t count = 0;
  EXPECT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  child.Kill(SIGKILL);
  child.WaitExit();
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(go), NO_ERROR);
}

}  // namespace
}  // namespace torvisk::test
