// SPDX-License-Identifier: MIT
// Cluster semaphores through the real interpreter and the Dos* services,
// in separate processes with different host identities, against a real
// etcd started here (one member; three for the failover case).
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

using Clock = std::chrono::steady_clock;

// One tag is put into every cluster and local name a case uses. The processes of that case meet on
// the same semaphores, while the cases of a loop, each with a tag of its own, do not touch one
// another's.
std::string Tag() { return UniqueTag(""); }

// A cluster name, and a local one for handshakes between the processes.
std::string ClusterName(const std::string& tag) { return "\\SEM32\\CLUSTER\\T" + tag; }
// In the literal each doubled backslash is one character, so tag "7" gives \SEM32\TVCL7. The name
// has no CLUSTER part, which lets the outage tests go on signalling their children through it
// after etcd has been killed.
std::string LocalName(const std::string& tag) { return "\\SEM32\\TVCL" + tag; }

// What a child says next, for the message of a failed check.
std::string Remaining(ChildProcess& child) {
  // Reads until no line comes within a second, so a child that is alive but silent costs that
  // second, and the lines read are gone for later checks. It is used only behind << on an ASSERT,
  // where gtest evaluates it on failure alone.
  std::string all, line;
  while (child.ReadLine(&line, 1000)) all += line + "\n";
  return all;
}

// Short where a holder's death is waited for; the default elsewhere, so a
// busy machine cannot make a live process lose its lease.
const int kTtlSeconds = 2;

// Base of all tests here, LostHold included. A skip raised in SetUp keeps the test body from
// running, so no body has to cope with a machine that cannot start etcd. The test of an
// unreachable cluster is skipped there too, although it starts no member.
class ClusterSem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EtcdCluster::Available()) GTEST_SKIP() << "etcd is not installed";
  }
};

// Holds a cluster mutex until its local "go" event is posted.
const char* kHolder =
    "parse arg name go\n"
    "m = SemMCreate(name)\n"
    "e = SemECreate(go)\n"
    "say 'claim' SemMClaim(m)\n"
    "say 'held'\n"
    "call SemEWait e, 60000\n"
    "say 'next' SemMClaim(m, 0)\n"
    "call SemMRelease m\n"
    "say 'after' SemMClaim(m, 10000)\n";

// The second script posts the holder's go event itself, because the test is blocked in RunOnHost
// until that script has ended. The order inside it matters: the timed claim and the refused
// release must both happen while the holder is still waiting, and only then is the holder let go.
// The holder's own lines are read afterwards.
TEST_F(ClusterSem, ProcessesOnTwoHostsExcludeEachOther) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess holder =
      SpawnOnHost(HostEnv(etcd, "host-a"), kHolder, {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  // With SemReturnValidAlways set to 'YES' a failed call hands its error text back as its result,
  // so a release that was treated as an error would show up between the square brackets. Empty
  // brackets mean that nothing was reported.
  ReginaResult other = RunOnHost(HostEnv(etcd, "host-b"),
                                 "parse arg name go\n"
                                 "call SemReturnValidAlways 'YES'\n"
                                 "m = SemMCreate(name)\n"
                                 "say 'try' SemMClaim(m, 300)\n"
                                 "say 'not the owner [' || SemMRelease(m) || ']'\n"
                                 "call SemEPost SemECreate(go)\n"
                                 "say 'then' SemMClaim(m, 10000)\n",
                                 {ClusterName(tag), LocalName(tag)});
  // A release by a process that does not hold it is no error (288, silent).
  EXPECT_EQ(other.output, "try TIMEOUT\nnot the owner []\nthen CLAIMED\n");
  EXPECT_EQ(NextLine(holder), "next CLAIMED");  // still its own: nested
  EXPECT_EQ(NextLine(holder), "after CLAIMED");
  EXPECT_EQ(holder.WaitExit(), 0);
}

// The mutex and the event are created under the same name on purpose: the two kinds are listed
// separately, so each listing must count one entry and not two.
TEST_F(ClusterSem, StemListingsAndStateLogShowClusterHandles) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::string log = etcd.directory() + "/state.log";
  // The stems are passed in quotes, as 'm.' and 'e.', so that the calls receive the stem's name to
  // fill in and not its value. In REXX a true comparison prints as 1, so (m.1 = m) shows that the
  // listed handle is the very one the create returned.
  ReginaResult r = RunOnHost(HostEnv(etcd, "host-a"),
                             "parse arg sem log\n"
                             "m = SemMCreate(sem)\n"
                             "e = SemECreate(sem)\n"
                             "call SemMClaim m\n"
                             "call SemMGetAllSems 'm.'\n"
                             "call SemEGetAllSems 'e.'\n"
                             "say m.0 (m.1 = m) m.1.name\n"
                             "say e.0 (e.1 = e) e.1.name\n"
                             "call SemLogState log\n",
                             {ClusterName(tag), log});
  // Each line is the count, the result of the handle comparison and the name. For tag "7" the
  // script has to print "1 1 \SEM32\CLUSTER\T7" twice, once for the mutex and once for the event.
  EXPECT_EQ(r.output, "1 1 " + ClusterName(tag) + "\n1 1 " + ClusterName(tag) + "\n");
  std::ifstream in(log);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function called text instead of reading the file.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(ClusterName(tag)), std::string::npos) << text;
}

// The lister runs under another host identity than the holder, so what it prints about pid, host
// and open count has to come from the cluster and not from anything local to the holder's host
// name.
TEST_F(ClusterSem, InspectorListsClusterSemaphores) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess holder =
      SpawnOnHost(HostEnv(etcd, "host-a"), kHolder, {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  std::string output, line;
  {
    // The block confines the changed environment to the lister. The variables have to be in place
    // before the spawn, since the child takes its environment at that moment.
    ScopedEnvironment env(HostEnv(etcd, "host-b"));
    ChildProcess list = ChildProcess::SpawnCommand({BuildDir() + "/torvisk-sem", "list"});
    while (list.ReadLine(&line, 10000)) output += line + "\n";
    EXPECT_EQ(list.WaitExit(), 0) << output;
  }
  // For a holder with pid 4321 this is "held by pid 4321 on host-a tid ". The text stops after
  // "tid " because the thread number is not known here. The match also relies on the spawned
  // process being the interpreter itself and not a parent of it.
  std::string expected = "held by pid " + std::to_string(holder.pid()) + " on host-a tid ";
  // The checks in the loop apply only to lines that carry this test's name. Without the flag an
  // empty listing would pass, as no line would ever be checked.
  bool seen = false;
  std::istringstream lines(output);
  while (std::getline(lines, line))
    if (line.find(ClusterName(tag)) != std::string::npos) {
      seen = true;
      // Searching backwards from position 0 can match only at the very start, so this asks whether
      // the line begins with the text, without scanning the rest.
      EXPECT_EQ(line.rfind("mutex in cluster", 0), 0u) << line;
      EXPECT_NE(line.find(expected), std::string::npos) << line;
      EXPECT_NE(line.find("open 1"), std::string::npos) << line;
    }
  EXPECT_TRUE(seen) << output;
  // The holder made this event before it said "claim CLAIMED", so opening it by name cannot come
  // too early. Once posted, the script runs on to its end. Its remaining lines are left unread,
  // and only its exit code is checked.
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  DosPostEventSem(go);
  DosCloseEventSem(go);
  EXPECT_EQ(holder.WaitExit(), 0);
}

// The counter file has no lock of its own, so the mutex alone keeps each read, add and write
// together. Two processes inside at once would read the same value and write the same successor,
// and the total would come out too low.
TEST_F(ClusterSem, FourProcessesIncrementWithoutLosingOne) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::string file = etcd.directory() + "/counter";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before any worker is started. The eight digits set the fixed width that the script reads
  // and overwrites.
  std::ofstream(file) << "00000000";
  // One round turns "00000041" into 42, pads it to "00000042" and writes it over the old text from
  // position 1. The file is closed after the read and again after the write, both before the
  // release. A write still buffered when the mutex passes on would leave the next process reading
  // the old number.
  const char* increment =
      "parse arg name file n\n"
      "m = SemMCreate(name)\n"
      "do i = 1 to n\n"
      "  if SemMClaim(m, 30000) <> 'CLAIMED' then do; say 'no claim'; exit 1; end\n"
      "  v = charin(file, 1, 8); call stream file, 'C', 'CLOSE'\n"
      "  call charout file, right(v + 1, 8, '0'), 1; call stream file, 'C', 'CLOSE'\n"
      "  call SemMRelease m\n"
      "end\n"
      "say 'done'\n";
  std::vector<ChildProcess> workers;
  for (int i = 0; i < 4; ++i)
    workers.push_back(SpawnOnHost(HostEnv(etcd, "host-" + std::to_string(i)), increment,
                                  {ClusterName(tag), file, "250"}));
  for (ChildProcess& w : workers) {
    // The four run side by side, but their lines are collected one after the other. The long limit
    // therefore covers the whole contended run, not one worker's share. A claim that fails prints
    // 'no claim' and exits with 1, so both checks catch it.
    EXPECT_EQ(NextLine(w, 120000), "done");
    EXPECT_EQ(w.WaitExit(), 0);
  }
  std::string count;
  std::ifstream(file) >> count;
  // Four workers with 250 rounds each make 1000.
  EXPECT_EQ(count, "00001000");
}

// SIGKILL leaves the holder no chance to release or to revoke anything, so the waiter can be
// served only when the cluster lets the holder's lease run out.
TEST_F(ClusterSem, KilledHolderPassesTheMutexWithinTheLeaseTime) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a", kTtlSeconds), kHolder,
                                    {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  ChildProcess waiter = SpawnOnHost(HostEnv(etcd, "host-b", kTtlSeconds),
                                    "parse arg name\nm = SemMCreate(name)\nsay 'waiting'\n"
                                    "say SemMClaim(m, 20000)\n",
                                    {ClusterName(tag)});
  ASSERT_EQ(NextLine(waiter), "waiting");
  // The waiter prints "waiting" before it calls SemMClaim, so the line alone does not show that
  // the claim has begun. The pause gives it time to be queued when the holder dies, which makes
  // this a handover to a standing waiter.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.Kill(SIGKILL);
  auto killed = Clock::now();
  EXPECT_EQ(NextLine(waiter), "CLAIMED");
  // With a lease of 2 s the limit is (2 + 1) * 1000 = 3000 ms: the whole lease, as it may have
  // been renewed just before the kill, and one second for its expiry to be noticed and passed on.
  EXPECT_LE(MsSince(killed), (kTtlSeconds + 1) * 1000);
  EXPECT_EQ(waiter.WaitExit(), 0);
}

// A hangup for the process (as the kernel sends to a stopped process whose
// process group is orphaned) is taken by the interpreter's thread, never
// by the keep-alive thread, on which the interpreter's handler crashed.
// Each holder is stopped past a renewal, so its keep-alive thread is the
// first to run when it goes on.
TEST_F(ClusterSem, AHangupOfAResumedHolderEndsItsScriptCleanly) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::vector<ChildProcess> holders;
  std::vector<std::string> tags;
  for (int i = 0; i < 4; ++i) {
    // Each holder gets a mutex of its own. With a shared one the first would hold it and the
    // second would never print its claim line.
    tags.push_back(Tag());
    holders.push_back(SpawnOnHost(HostEnv(etcd, "host-" + std::to_string(i), kTtlSeconds),
                                  "parse arg name go\n"
                                  "m = SemMCreate(name)\n"
                                  "e = SemECreate(go)\n"
                                  "say 'claim' SemMClaim(m)\n"
                                  "call SemEWait e, 60000\n",
                                  {ClusterName(tags.back()), LocalName(tags.back())}));
    ASSERT_EQ(NextLine(holders.back()), "claim CLAIMED");
  }
  for (ChildProcess& h : holders) h.Kill(SIGSTOP);
  // 2 * 1000 + 1500 = 3500 ms, longer than the whole lease of 2 s, so a renewal is overdue in each
  // holder when it goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(kTtlSeconds * 1000 + 1500));
  for (ChildProcess& h : holders) {
    // The order matters. A signal sent to a stopped process stays pending until the process is
    // continued, so with the hangup sent first it is already there when the threads run again.
    // Continued first, the process could get some way before the hangup arrived.
    h.Kill(SIGHUP);
    h.Kill(SIGCONT);
  }
  // Ended by the hangup (its wait is cut short), not by a crash.
  for (ChildProcess& h : holders) {
    std::string output, line;
    while (h.ReadLine(&line, 30000)) output += line + "\n";
    // 128 plus the signal number is the usual way to give a death by signal as an exit code, 139
    // for SIGSEGV on Linux. Other values pass as long as they are not zero-cost evidence of a
    // crash, since the interpreter chooses how it ends on a hangup.
    EXPECT_NE(h.WaitExit(), 128 + SIGSEGV) << output;
    // A sanitizer build reports a crash in text and exits with a code of its own, which the
    // comparison above would let through, so the output is searched as well.
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  }
}

TEST_F(ClusterSem, StoppedHolderLosesTheMutexAndIsToldWhenResumed) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess holder = SpawnOnHost(HostEnv(etcd, "host-a", kTtlSeconds), kHolder,
                                    {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  holder.Kill(SIGSTOP);
  // No sleep is needed after the stop: the waiter's claim of up to 20 s sits out the rest of the
  // holder's lease by itself. Its own event is created before the claim, so it exists by the time
  // "CLAIMED" is read.
  ChildProcess waiter =
      SpawnOnHost(HostEnv(etcd, "host-b", kTtlSeconds),
                  "parse arg name go2\nm = SemMCreate(name)\ne = SemECreate(go2)\n"
                  "say SemMClaim(m, 20000)\ncall SemEWait e, 20000\n"
                  "call SemMRelease m\nsay 'released'\n",
                  {ClusterName(tag), LocalName(tag + "B")});
  EXPECT_EQ(NextLine(waiter), "CLAIMED");
  // The holder is resumed only after the waiter is known to have the mutex. Resumed earlier, it
  // might still renew its lease, and nothing would have been lost.
  holder.Kill(SIGCONT);
  HEV go = 0, go2 = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(go), NO_ERROR);
  // Resumed: not the owner any more, and it does not pretend to be.
  EXPECT_EQ(NextLine(holder), "next TIMEOUT");
  // The waiter keeps the mutex until this second event is posted. Posting it only after "next
  // TIMEOUT" was read ensures that the holder's claim without waiting met an owned mutex, and its
  // later claim of up to 10 s then gets it through the waiter's release.
  ASSERT_EQ(DosOpenEventSem(LocalName(tag + "B").c_str(), &go2), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(go2), NO_ERROR);
  EXPECT_EQ(NextLine(waiter), "released");
  EXPECT_EQ(NextLine(holder), "after CLAIMED");
  EXPECT_EQ(holder.WaitExit(), 0);
  EXPECT_EQ(waiter.WaitExit(), 0);
  DosCloseEventSem(go);
  DosCloseEventSem(go2);
}

// A holder stopped past its lease learns of the loss from its next call
// on the mutex, whichever it is, and holds nothing afterwards: a claim
// does not hand the mutex back as if the hold had lasted, a release
// reports it. Either way its next claim gets the mutex afresh.
struct LostHoldCase {
  // REXX source text of one call, which the script runs with interpret after 'say'. It can use the
  // script's variable m, and whatever it returns becomes the line compared with told.
  const char* call;
  const char* told;
  bool system16;  // a 16-bit semaphore, held by the process
};

// Deriving from ClusterSem brings its skip along; the parameter interface adds GetParam().
class LostHold : public ClusterSem, public ::testing::WithParamInterface<LostHoldCase> {};

// Nobody else claims the mutex here, so it is free once the lease has ended. The first call must
// report the loss all the same, and the claim after it must succeed.
TEST_P(LostHold, TheNextCallOnTheMutexTellsOfIt) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  // The call has to be the last word of the parse template: "SemMClaim(m, 0)" contains a blank,
  // and only the last variable takes the rest of the argument string whole.
  ChildProcess holder =
      SpawnOnHost(HostEnv(etcd, "host-a", kTtlSeconds),
                  "parse arg name go call\n"
                  "call SemReturnValidAlways 'YES'\n"
                  "m = SemMCreate(name)\n"
                  "e = SemECreate(go)\n"
                  "say 'claim' SemMClaim(m)\n"
                  "call SemEWait e, 60000\n"
                  "interpret 'say' call\n"
                  "say 'again' SemMClaim(m, 10000)\n"
                  "say 'release' SemMRelease(m)\n",
                  {GetParam().system16 ? "\\SEM\\CLUSTER\\T" + tag : ClusterName(tag),
                   LocalName(tag), GetParam().call});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  holder.Kill(SIGSTOP);
  // (2 + 2) * 1000 = 4000 ms, twice the lease, so the lease has run out before the holder goes on
  // even if it was renewed just before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds((kTtlSeconds + 2) * 1000));
  holder.Kill(SIGCONT);
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(go), NO_ERROR);
  EXPECT_EQ(NextLine(holder), GetParam().told);
  EXPECT_EQ(NextLine(holder), "again CLAIMED");
  // The trailing blank belongs to the expected text: say joins 'release' and the result with one
  // blank, and a release that succeeds returns an empty string.
  EXPECT_EQ(NextLine(holder), "release ");
  EXPECT_EQ(holder.WaitExit(), 0);
  DosCloseEventSem(go);
}

// The claim without a limit is listed beside the one with 0 because it too must come back with
// TIMEOUT for the lost hold and not wait. The last two cases repeat a claim and a release for the
// 16-bit name.
INSTANTIATE_TEST_SUITE_P(
    Calls, LostHold,
    ::testing::Values(LostHoldCase{"SemMClaim(m, 0)", "TIMEOUT", false},
                      LostHoldCase{"SemMClaim(m)", "TIMEOUT", false},
                      LostHoldCase{"SemMRelease(m)",
                                   "ERROR: SEM0170E: SEMMRELEASE requires the handle to a mutex "
                                   "semaphore to release it. (System Error: 105)",
                                   false},
                      LostHoldCase{"SemMClaim(m, 0)", "TIMEOUT", true},
                      LostHoldCase{"SemMRelease(m)",
                                   "ERROR: SEM0170E: SEMMRELEASE requires the handle to a mutex "
                                   "semaphore to release it. (System Error: 105)",
                                   true}));

// With the cluster unreachable a release, a reset and a query of the post
// count say so instead of passing for an empty release or a count of 0.
// The release is not kept: once the cluster is back it completes in the
// background, long before the holder's lease (60 s) would have ended.
TEST_F(ClusterSem, CallsThatFailWhileTheClusterIsDownSaySoAndTheReleaseCompletesLater) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  // The lease of 60 s is far longer than the 20 s the second process later waits, so its claim
  // cannot succeed through the lease running out. The short call bound keeps the three failing
  // calls from taking long.
  Env env = HostEnv(etcd, "host-a", 60);
  env.push_back({"TORVISK_CLUSTER_TIMEOUT", "2"});
  // The event is posted once while the cluster is up, so its count is 1 and a reported 0 would be
  // plainly wrong. The final wait on the third event keeps the process alive after the failed
  // release, as the release is to be completed by a running holder and not by its exit.
  ChildProcess holder = SpawnOnHost(env,
                                    "parse arg name go done\n"
                                    "call SemReturnValidAlways 'YES'\n"
                                    "m = SemMCreate(name)\n"
                                    "ev = SemECreate(name)\n"
                                    "call SemEPost ev\n"
                                    "e = SemECreate(go)\n"
                                    "d = SemECreate(done)\n"
                                    "say 'claim' SemMClaim(m)\n"
                                    "call SemEWait e, 60000\n"
                                    "say SemMRelease(m)\n"
                                    "say SemEQueryPostCount(ev)\n"
                                    "say SemEReset(ev)\n"
                                    "say 'waiting'\n"
                                    "call SemEWait d, 60000\n",
                                    {ClusterName(tag), LocalName(tag), LocalName(tag + "D")});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  etcd.Kill(0);
  HEV go = 0, done = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(go), NO_ERROR);
  EXPECT_EQ(NextLine(holder),
            "ERROR: SEM0170E: SEMMRELEASE requires the handle to a mutex semaphore to release it. "
            "(System Error: 59)");
  EXPECT_EQ(NextLine(holder),
            "ERROR: SEM0350E: SEMEQUERYPOSTCOUNT requires the handle to an event semaphore to query "
            "its post count. (System Error: 59)");
  EXPECT_EQ(NextLine(holder),
            "ERROR: SEM0330E: SEMERESET requires the handle to an event semaphore to reset it. "
            "(System Error: 59)");
  // This line comes only after all three failing calls have returned. Restarting the member before
  // it could let one of them succeed.
  ASSERT_EQ(NextLine(holder), "waiting");
  ASSERT_TRUE(etcd.Restart(0));
  // The holder is still alive and still within its 60 s lease here, so a claim granted in 20 s
  // shows that the release which had reported an error did reach the cluster afterwards.
  ReginaResult other = RunOnHost(HostEnv(etcd, "host-b"),
                                 "parse arg name\nm = SemMCreate(name)\nsay SemMClaim(m, 20000)\n",
                                 {ClusterName(tag)});
  EXPECT_EQ(other.output, "CLAIMED\n");
  ASSERT_EQ(DosOpenEventSem(LocalName(tag + "D").c_str(), &done), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(done), NO_ERROR);
  EXPECT_EQ(holder.WaitExit(), 0);
  DosCloseEventSem(go);
  DosCloseEventSem(done);
}

// A process that holds the mutex through the services, is stopped past its
// lease, and reports what its release then says.
TORVISK_TEST_CHILD(hold_then_release) {
  if (setsid() < 0) return 5;  // stopped by the test: see SpawnOnHost
  HMTX m = 0;
  HEV go = 0;
  // Each setup step returns a different exit code, so a failed start tells which call refused.
  // Both semaphores are made before "held" is printed, as the test opens the event by name right
  // after reading that line.
  if (DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
  if (DosCreateEventSem(args[1].c_str(), &go, DC_SEM_SHARED, 0) != NO_ERROR) return 3;
  if (DosRequestMutexSem(m, SEM_INDEFINITE_WAIT) != NO_ERROR) return 4;
  printf("held\n");
  // Output to a pipe is held in a buffer until it fills or the process ends. Without the flush the
  // test would wait for "held" while this process waits for its event.
  fflush(stdout);
  DosWaitEventSem(go, 60000);
  printf("release %u\n", DosReleaseMutexSem(m));
  fflush(stdout);
  return 0;
}

TEST_F(ClusterSem, ReleaseAfterALostLeaseReportsOwnerDied) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  // Declared outside the block and filled inside it, so the child outlives the changed
  // environment, which is needed only at the spawn.
  ChildProcess holder;
  {
    ScopedEnvironment env(HostEnv(etcd, "host-a", kTtlSeconds));
    holder = ChildProcess::Spawn("hold_then_release", {ClusterName(tag), LocalName(tag)});
  }
  ASSERT_EQ(NextLine(holder), "held");
  holder.Kill(SIGSTOP);
  // 3000 ms against a lease of 2 s. No other process asks for the mutex, so the 105 read below
  // comes from the end of the lease alone and not from a new owner.
  std::this_thread::sleep_for(std::chrono::milliseconds((kTtlSeconds + 1) * 1000));
  holder.Kill(SIGCONT);
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(go), NO_ERROR);
  EXPECT_EQ(NextLine(holder), "release 105");
  EXPECT_EQ(holder.WaitExit(), 0);
  DosCloseEventSem(go);
}

// Holds a cluster mutex and forks; the forked copy ends through its
// module end (which closes what it inherited) while the parent holds on.
TORVISK_TEST_CHILD(fork_while_holding) {
  HMTX m = 0;
  HEV go = 0;
  if (DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
  if (DosCreateEventSem(args[1].c_str(), &go, DC_SEM_SHARED, 0) != NO_ERROR) return 3;
  if (DosRequestMutexSem(m, SEM_INDEFINITE_WAIT) != NO_ERROR) return 4;
  // Whatever is still buffered at a fork exists twice afterwards and would be printed by both
  // processes, so the buffer is emptied first.
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    printf("child release %u\n", DosReleaseMutexSem(m));
    DosCloseMutexSem(m);
    // exit and not _exit: it runs the handlers registered for the end of the process, which is the
    // part under test, and flushes the line printed above, which would otherwise be lost.
    exit(0);
  }
  int status = 0;
  // The parent goes on only when the copy has ended completely, so the query that follows sees any
  // harm its cleanup did. It also fixes the order of the output lines.
  waitpid(child, &status, 0);
  uint32_t owns = 0;
  DosQueryMutexSemCaller(m, &owns);
  printf("parent owns %u\n", owns);
  fflush(stdout);
  DosWaitEventSem(go, 60000);
  printf("release %u\n", DosReleaseMutexSem(m));
  fflush(stdout);
  return 0;
}

TEST_F(ClusterSem, AForkedCopyLeavesTheParentsHoldAlone) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess holder;
  {
    ScopedEnvironment env(HostEnv(etcd, "host-a"));
    holder = ChildProcess::Spawn("fork_while_holding", {ClusterName(tag), LocalName(tag)});
  }
  // The handle is the parent's: the child is refused it outright.
  EXPECT_EQ(NextLine(holder), "child release 6");
  EXPECT_EQ(NextLine(holder), "parent owns 1");
  // "parent owns 1" is the parent's own view. This claim from another host asks the cluster, and
  // TIMEOUT shows that the hold stands there too.
  ReginaResult other =
      RunOnHost(HostEnv(etcd, "host-b"), "parse arg name\nsay SemMClaim(SemMCreate(name), 0)\n",
                {ClusterName(tag)});
  EXPECT_EQ(other.output, "TIMEOUT\n");
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  DosPostEventSem(go);
  DosCloseEventSem(go);
  // A result of 0 means that the parent's lease survived the copy's end. A lost one would make the
  // release return 105, as in the test of a stopped holder.
  EXPECT_EQ(NextLine(holder), "release 0");
  EXPECT_EQ(holder.WaitExit(), 0);
}

TEST_F(ClusterSem, EventsAcrossProcesses) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  // One process keeps each event open throughout and reports at the end.
  const char* owner =
      "parse arg name kind go\n"
      "e = SemECreate(name, kind)\n"
      "g = SemECreate(go)\n"
      "say 'ready'\n"
      "call SemEWait g, 60000\n"
      "say 'count' SemEQueryPostCount(e)\n";
  // The second wait, with 0, shows what the first left behind: CLAIMED if the event is still
  // posted, TIMEOUT if it was reset when a waiter was let through. The event is created without a
  // kind, as the owner has already set it.
  const char* waiter =
      "parse arg name timeout\n"
      "e = SemECreate(name)\n"
      "say 'waiting'\n"
      "say SemEWait(e, timeout)\n"
      "say 'again' SemEWait(e, 0)\n";
  struct Case {
    const char* kind;
    int waiters;
    const char* expected;  // each waiter's two lines, in sorted order
    const char* count;     // the post count afterwards
  };
  // A PLAIN event stays posted, so both waiters pass twice and the count remains 1. AUTORESET and
  // POSTONE are reset on letting a waiter through, so the count is back at 0, and of the two
  // POSTONE waiters one runs into its 3 s timeout.
  const Case cases[] = {
      {"PLAIN", 2, "CLAIMED again CLAIMED|CLAIMED again CLAIMED", "count 1"},
      {"AUTORESET", 1, "CLAIMED again TIMEOUT", "count 0"},
      {"POSTONE", 2, "CLAIMED again TIMEOUT|TIMEOUT again TIMEOUT", "count 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string tag = Tag();
    ChildProcess keeper =
        SpawnOnHost(HostEnv(etcd, "host-o"), owner, {ClusterName(tag), c.kind, LocalName(tag)});
    ASSERT_EQ(NextLine(keeper), "ready");
    std::vector<ChildProcess> waiting;
    for (int i = 0; i < c.waiters; ++i) {
      waiting.push_back(SpawnOnHost(HostEnv(etcd, "host-w" + std::to_string(i)), waiter,
                                    {ClusterName(tag), "3000"}));
      ASSERT_EQ(NextLine(waiting.back()), "waiting");
    }
    // Both waiters have only announced their wait so far. The pause lets the waits begin, so the
    // post meets waiters already standing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReginaResult post =
        RunOnHost(HostEnv(etcd, "host-p"), "parse arg name\nsay SemEPost(SemECreate(name))\n",
                  {ClusterName(tag)});
    EXPECT_EQ(post.output, "0\n");
    std::vector<std::string> results;
    for (ChildProcess& w : waiting) {
      // The first line is read in a statement of its own because C++ does not fix the order in
      // which the operands of + are evaluated. Two reads in one expression could swap the lines.
      std::string first = NextLine(w);
      results.push_back(first + " " + NextLine(w));
    }
    // Which POSTONE waiter wins is open. Sorting puts "CLAIMED again TIMEOUT" before "TIMEOUT
    // again TIMEOUT" either way, so one expected string is enough.
    std::sort(results.begin(), results.end());
    std::string joined;
    for (const std::string& r : results) joined += (joined.empty() ? "" : "|") + r;
    EXPECT_EQ(joined, c.expected);
    HEV go = 0;
    ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR) << Remaining(keeper);
    DosPostEventSem(go);
    EXPECT_EQ(NextLine(keeper), c.count);
    DosCloseEventSem(go);
  }
}

TEST_F(ClusterSem, ConcurrentPostsFromFourProcessesGiveTheExactCount) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess keeper = SpawnOnHost(HostEnv(etcd, "host-o"),
                                    "parse arg name go\ne = SemECreate(name)\ng = SemECreate(go)\n"
                                    "say 'ready'\ncall SemEWait g, 60000\n"
                                    "say 'count' SemEQueryPostCount(e)\n",
                                    {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(keeper), "ready");
  std::vector<ChildProcess> posters;
  for (int i = 0; i < 4; ++i)
    posters.push_back(SpawnOnHost(HostEnv(etcd, "host-" + std::to_string(i)),
                                  "parse arg name\ne = SemECreate(name)\n"
                                  "do 50; call SemEPost e; end\nsay 'done'\n",
                                  {ClusterName(tag)}));
  // All four must have finished before the keeper is told to read the count, or it would see a
  // partial sum. The event is not reset in between, so 4 * 50 posts have to give 200.
  for (ChildProcess& p : posters) EXPECT_EQ(NextLine(p, 60000), "done");
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR) << Remaining(keeper);
  DosPostEventSem(go);
  EXPECT_EQ(NextLine(keeper), "count 200");
  DosCloseEventSem(go);
}

// Three members, so that the two left after the kill are still a majority and can elect a leader.
// The file counter works as in the test with four processes: a mutex granted twice shows up as a
// lost increment.
TEST_F(ClusterSem, LeaderKilledWhileMutexesAreHeldAndClaimed) {
  EtcdCluster etcd(EtcdOptions{3, false, false});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  std::string file = etcd.directory() + "/counter";
  std::ofstream(file) << "00000000";
  // A claim that fails while the cluster elects a leader is tried again.
  // A release that cannot reach the cluster in time says so (59) and is
  // completed later: any other failure is reported by the script.
  const char* increment =
      "parse arg name file n\n"
      "call SemReturnValidAlways 'YES'\n"
      "m = SemMCreate(name)\n"
      "do i = 1 to n\n"
      "  do until SemMClaim(m, 10000) = 'CLAIMED'; end\n"
      "  v = charin(file, 1, 8); call stream file, 'C', 'CLOSE'\n"
      "  call charout file, right(v + 1, 8, '0'), 1; call stream file, 'C', 'CLOSE'\n"
      "  if i = 5 then say 'going'\n"
      "  r = SemMRelease(m)\n"
      "  if r <> '' & pos('(System Error: 59)', r) = 0 then say r\n"
      "end\n"
      "say 'done'\n";
  std::vector<ChildProcess> workers;
  for (int i = 0; i < 4; ++i)
    workers.push_back(SpawnOnHost(HostEnv(etcd, "host-" + std::to_string(i)), increment,
                                  {ClusterName(tag), file, "40"}));
  // "going" is said in round 5, after the file was written and before the release. Once all four
  // lines are in, each worker has counted at least five times, so the kill falls into work under
  // way and not into the start-up.
  for (ChildProcess& w : workers) ASSERT_EQ(NextLine(w, 60000), "going");
  int leader = etcd.Leader();
  ASSERT_GE(leader, 0);
  etcd.Kill(leader);
  for (ChildProcess& w : workers) {
    // A release that fails with anything but 59 makes the script print the text, which would then
    // be read here in place of "done".
    EXPECT_EQ(NextLine(w, 120000), "done");
    EXPECT_EQ(w.WaitExit(), 0);
  }
  std::string count;
  std::ifstream(file) >> count;
  // Four workers with 40 rounds each make 160.
  EXPECT_EQ(count, "00000160");  // no claim was granted twice
}

TEST_F(ClusterSem, ClaimWithoutLimitOutlivesAClusterOutage) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  Env env = HostEnv(etcd, "host-a");
  env.push_back({"TORVISK_CLUSTER_TIMEOUT", "1"});
  ChildProcess holder = SpawnOnHost(env, kHolder, {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  Env waiterEnv = HostEnv(etcd, "host-b");
  waiterEnv.push_back({"TORVISK_CLUSTER_TIMEOUT", "1"});
  ChildProcess waiter = SpawnOnHost(waiterEnv,
                                    "parse arg name\nm = SemMCreate(name)\n"
                                    "say 'waiting'\nsay 'claim' SemMClaim(m)\n",
                                    {ClusterName(tag)});
  ASSERT_EQ(NextLine(waiter), "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  etcd.Kill(0);
  std::string line;
  // Several call bounds pass without an answer from the cluster.
  EXPECT_FALSE(waiter.ReadLine(&line, 3000)) << line;
  // The member is brought back before the holder is told to go on, so the holder's calls do not
  // run into the outage. What is tested is the waiter alone.
  ASSERT_TRUE(etcd.Restart(0));
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  DosPostEventSem(go);
  DosCloseEventSem(go);
  EXPECT_EQ(NextLine(waiter), "claim CLAIMED");
  EXPECT_EQ(waiter.WaitExit(), 0);
  EXPECT_EQ(holder.WaitExit(), 0);
}

TEST_F(ClusterSem, UnreachableClusterFailsWithinTheBoundAndLocalNamesStillWork) {
  // No member is started: these are loopback ports on which nothing is expected to listen. The
  // list has two entries, so trying the next one must also fit into the bound of 1 s.
  Env env = {{"TORVISK_CLUSTER", "http://127.0.0.1:1,http://127.0.0.1:2"},
             {"TORVISK_CLUSTER_TIMEOUT", "1"}};
  std::string tag = Tag();
  auto start = Clock::now();
  ReginaResult r = RunOnHost(env,
                             "parse arg cname lname\n"
                             "call SemReturnValidAlways 'YES'\n"
                             "say SemMCreate(cname)\n"
                             "say SemECreate(cname)\n"
                             "say SemMCreate('\\SEM\\CLUSTER\\X')\n"
                             "m = SemMCreate(lname)\n"
                             "say left(m, 2) SemMClaim(m, 0)\n",
                             {ClusterName(tag), LocalName(tag)});
  // The three cluster creates, a 32-bit mutex, an event and a 16-bit mutex, each fail with 59. The
  // last line shows only the first two characters of the local handle, as the rest differs from
  // run to run.
  EXPECT_EQ(r.output,
            "ERROR: SEM0184E: Unknown error creating mutex sempahore. (System Error: 59)\n"
            "ERROR: SEM0304E: Unknown error creating event semaphore. (System Error: 59)\n"
            "ERROR: SEM0184E: Unknown error creating mutex sempahore. (System Error: 59)\n"
            "SP CLAIMED\n");
  EXPECT_LT(MsSince(start), 3 * 1000 + 4000);  // three bounded failures and the interpreter
}

// The holds go with the lease in any case; an exit does not wait for an
// unreachable cluster once per mutex the script still held.
TEST_F(ClusterSem, AnExitWhileTheClusterIsDownIsNotHeldUpByEveryHeldMutex) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  Env env = HostEnv(etcd, "host-a");
  env.push_back({"TORVISK_CLUSTER_TIMEOUT", "2"});
  // The script releases none of its five mutexes, so all of them are left to the cleanup at the
  // end of the process.
  ChildProcess holder = SpawnOnHost(env,
                                    "parse arg name go\n"
                                    "e = SemECreate(go)\n"
                                    "do i = 1 to 5\n"
                                    "  m.i = SemMCreate(name || i); call SemMClaim m.i\n"
                                    "end\n"
                                    "say 'held'\n"
                                    "call SemEWait e, 60000\n"
                                    "say 'exit'\n",
                                    {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "held");
  etcd.Kill(0);
  HEV go = 0;
  ASSERT_EQ(DosOpenEventSem(LocalName(tag).c_str(), &go), NO_ERROR);
  DosPostEventSem(go);
  DosCloseEventSem(go);
  ASSERT_EQ(NextLine(holder), "exit");
  // The clock starts after the script's last line has been read, so only the end of the process is
  // measured and not the wait before it.
  auto exiting = Clock::now();
  EXPECT_EQ(holder.WaitExit(), 0);
  // One call bound and the interpreter's end; five releases of 2 s each
  // would be 10 s.
  EXPECT_LT(MsSince(exiting), 2000 + 3000);
}

TEST_F(ClusterSem, IndefiniteClaimEndsOnCtrlC) {
  EtcdCluster etcd;
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  ChildProcess holder =
      SpawnOnHost(HostEnv(etcd, "host-a"), kHolder, {ClusterName(tag), LocalName(tag)});
  ASSERT_EQ(NextLine(holder), "claim CLAIMED");
  ASSERT_EQ(NextLine(holder), "held");
  // SemMClaim without a second argument has no time limit, and the holder is not told to release,
  // so only the interrupt can end this claim.
  ChildProcess waiter = SpawnOnHost(HostEnv(etcd, "host-b"),
                                    "parse arg name\nm = SemMCreate(name)\nsay 'waiting'\n"
                                    "call SemMClaim m\nsay 'after'\n",
                                    {ClusterName(tag)});
  ASSERT_EQ(NextLine(waiter), "waiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  waiter.Kill(SIGINT);
  std::string output, line;
  while (waiter.ReadLine(&line, 5000)) output += line + "\n";
  EXPECT_NE(output.find("Program interrupted"), std::string::npos) << output;
  // The script must stop inside the claim. An interrupted call that simply returned would let it
  // run on and print "after".
  EXPECT_EQ(output.find("after"), std::string::npos) << output;
  EXPECT_NE(waiter.WaitExit(), 0);
}

TEST_F(ClusterSem, TlsAndAuthentication) {
  EtcdCluster etcd(EtcdOptions{1, true, true});
  ASSERT_TRUE(etcd.ok()) << etcd.error();
  std::string tag = Tag();
  // Shared by all the runs below: it prints the handle or the error text, and claims only if the
  // text begins with SP, so a refused create gives exactly one line.
  const char* script =
      "parse arg name\n"
      "call SemReturnValidAlways 'YES'\n"
      "m = SemMCreate(name)\n"
      "say m\n"
      "if left(m, 2) = 'SP' then say SemMClaim(m, 1000)\n";
  ReginaResult good = RunOnHost(HostEnv(etcd, "host-a"), script, {ClusterName(tag)});
  EXPECT_EQ(good.output.substr(0, 2), "SP") << good.output;
  EXPECT_NE(good.output.find("\nCLAIMED\n"), std::string::npos) << good.output;
  EXPECT_EQ(good.output.find("s3cret"), std::string::npos);

  std::string wrong = etcd.directory() + "/wrong-password";
  std::ofstream(wrong) << "not the password\n";
  Env env = HostEnv(etcd, "host-b");
  // Only this one entry is changed and the rest of the settings stay valid, so the refusal can
  // come from nothing but the password. The two loops further down change one entry in the same
  // way.
  for (auto& [name, value] : env)
    if (name == "TORVISK_CLUSTER_PASSWORD_FILE") value = wrong;
  ReginaResult refused = RunOnHost(env, script, {ClusterName(tag)});
  EXPECT_EQ(refused.output, "ERROR: SEM0184E: Unknown error creating mutex sempahore. (System Error: 5)\n");

  // The file named as the trusted authority is replaced by the client's, against which the
  // server's certificate does not verify. The script must get the same access error, 5, as for a
  // wrong password.
  Env untrusted = HostEnv(etcd, "host-c");
  for (auto& [name, value] : untrusted)
    if (name == "TORVISK_CLUSTER_CACERT") value = etcd.directory() + "/client.pem";
  ReginaResult unverified = RunOnHost(untrusted, script, {ClusterName(tag)});
  EXPECT_EQ(unverified.output, "ERROR: SEM0184E: Unknown error creating mutex sempahore. (System Error: 5)\n");

  // Another local account's etcd user (its role is for its own keys) is
  // refused for this user's keys before anything is sent.
  for (const char* other : {"daemon", "nobody", "bin"}) {
    passwd* account = getpwnam(other);
    // An account that does not exist on this machine, or that is the one running the test, cannot
    // stand for another user and is passed over. One usable account is enough, hence the break at
    // the end; if none is found, this check is not made.
    if (!account || account->pw_uid == geteuid()) continue;
    Env borrowed = HostEnv(etcd, "host-d");
    for (auto& [name, value] : borrowed)
      if (name == "TORVISK_CLUSTER_USER") value = other;
    ReginaResult r = RunOnHost(borrowed, script, {ClusterName(tag)});
    EXPECT_EQ(r.output, "ERROR: SEM0184E: Unknown error creating mutex sempahore. (System Error: 5)\n");
    break;
  }
}

}  // namespace
}  // namespace torvisk::test
