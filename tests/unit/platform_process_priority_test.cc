// SPDX-License-Identifier: MIT
// Changing priorities of real threads, processes and process trees.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "other_user.h"
#include "platform/process/process_priority.h"
#include "platform/process/process_tree.h"

namespace {

using torvisk::test::ChildProcess;

// Starts two more threads, then waits; prints "ready".
TORVISK_TEST_CHILD(three_threads) {
  std::thread a([] { pause(); }), b([] { pause(); });
  // Printed once both threads exist, so a parent that has read it finds three threads, the main
  // one included.
  std::printf("ready\n");
  pause();
  a.join();
  b.join();
  return 0;
}

// Forks a grandchild that waits; prints its id.
TORVISK_TEST_CHILD(parent_of_one) {
  // Forked before anything is printed, so the grandchild inherits no buffered output.
  pid_t grandchild = fork();
  if (grandchild == 0) {
    pause();
    _exit(0);
  }
  std::printf("%d\n", static_cast<int>(grandchild));
  pause();
  return 0;
}

// Drops privilege, then tries changes on itself: prints the results and
// the nice value it ends with.
TORVISK_TEST_CHILD(set_as_nobody) {
  // The group goes first, because a process that has given up root may no longer change it.
  // Setting the saved ids as well leaves no way back.
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 2;
  std::printf("%u\n", DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 0, 0));
  // Lowering by 3 turns nice 0 into nice 3, as the two scales run in opposite directions. The
  // raise by 2 further down would need nice 1 and is refused.
  std::printf("%u\n", DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -3, 0));
  std::printf("%d\n", getpriority(PRIO_PROCESS, 0));
  std::printf("%u\n", DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 2, 0));
  std::printf("%d\n", getpriority(PRIO_PROCESS, 0));
  std::printf("%u\n", DosSetPriority(PRTYS_PROCESS, PRTYC_NOCHANGE, -1,
                                      static_cast<uint32_t>(std::stoul(args[0]))));
  return 0;
}

std::vector<int> NiceOfThreads(pid_t pid) {
  std::vector<pid_t> threads;
  torvisk::platform::ThreadsOf(pid, &threads);
  std::vector<int> nice;
  // Linux keeps a nice value for each thread, and PRIO_PROCESS with a thread id reads that
  // thread's own.
  for (pid_t tid : threads) nice.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
  return nice;
}

TEST(DosSetPriority, ArgumentsOutOfRange) {
  EXPECT_EQ(DosSetPriority(3, PRTYC_NOCHANGE, 0, 0), ERROR_INVALID_SCOPE);
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, 5, 0, 0), ERROR_INVALID_PCLASS);
  // Deltas run from -31 to 31, so 32 and -32 are the first values outside on either side.
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 32, 0), ERROR_INVALID_PDELTA);
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -32, 0), ERROR_INVALID_PDELTA);
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_NOCHANGE, 0, 0x7FFFFFF0u), ERROR_INVALID_PROCID);
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESSTREE, PRTYC_NOCHANGE, 0, 0xFFFFFFFFu),
            ERROR_INVALID_PROCID);
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 0, 0xFFFFFFFFu), ERROR_INVALID_THREADID);
  // A thread must be one of the calling process.
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 0, 1), ERROR_INVALID_THREADID);
}

TEST(DosSetPriority, ThreadScopeChangesOneThread) {
  // Taken before the worker starts, to show at the end that thread scope did not spill over to the
  // caller.
  const uint32_t mine = QueryThreadPriority(0);
  uint32_t afterClass = 0, afterDelta = 0, clamped = 0;
  std::thread worker([&] {
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 4, 0), NO_ERROR);
    afterClass = QueryThreadPriority(0);
    // Names the calling thread by its id, which must act on the same thread as the 0 used before.
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -2, static_cast<uint32_t>(gettid())),
              NO_ERROR);
    afterDelta = QueryThreadPriority(0);
    // From level 2 this would reach -29; the level stops at 0 and the call still succeeds.
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -31, 0), NO_ERROR);
    clamped = QueryThreadPriority(0);
  });
  worker.join();
  // The class sits in the high byte and the level in the low one, so both are checked in one
  // comparison.
  EXPECT_EQ(afterClass, PRTYC_IDLETIME << 8 | 4);  // a new class starts at level 0
  EXPECT_EQ(afterDelta, PRTYC_IDLETIME << 8 | 2);
  EXPECT_EQ(clamped, PRTYC_IDLETIME << 8 | 0);
  EXPECT_EQ(QueryThreadPriority(0), mine);  // this thread untouched
}

TEST(DosSetPriority, ProcessScopeChangesEveryThread) {
  ChildProcess child = ChildProcess::Spawn("three_threads");
  ASSERT_TRUE(child.WaitForLine("ready"));
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_NOCHANGE, -5, static_cast<uint32_t>(child.pid())),
            NO_ERROR);
  // With parentheses this is three elements of value 5, one for each thread; braces would make the
  // two elements 3 and 5.
  EXPECT_EQ(NiceOfThreads(child.pid()), std::vector<int>(3, 5));
  // Placed here so that the nice half above is checked without root too.
  TORVISK_REQUIRE_ROOT("sets a real-time class");
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_FOREGROUNDSERVER, 2,
                           static_cast<uint32_t>(child.pid())),
            NO_ERROR);
  std::vector<pid_t> threads;
  ASSERT_TRUE(torvisk::platform::ThreadsOf(child.pid(), &threads));
  // Scheduling policy belongs to a thread on Linux, so looking at the main thread alone would not
  // show that the others were changed.
  for (pid_t tid : threads) {
    EXPECT_EQ(sched_getscheduler(tid), SCHED_RR);
    EXPECT_EQ(QueryThreadPriority(tid), PRTYC_FOREGROUNDSERVER << 8 | 2);
  }
}

TEST(DosSetPriority, TreeScopeReachesDescendants) {
  ChildProcess child = ChildProcess::Spawn("parent_of_one");
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  const pid_t grandchild = std::stoi(line);
  // The child has printed the grandchild's id by now, so the fork is done and the tree holds both
  // processes when it is walked.
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESSTREE, PRTYC_NOCHANGE, -7,
                           static_cast<uint32_t>(child.pid())),
            NO_ERROR);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), 7);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(grandchild)), 7);
  // The grandchild sits in pause() and would outlive the test if it were not ended here.
  kill(grandchild, SIGKILL);
}

TEST(DosSetPriority, RefusedForLackOfPrivilege) {
  TORVISK_REQUIRE_ROOT("acts as another user");
  ChildProcess other = ChildProcess::SpawnCommand({"sleep", "1000"});
  ChildProcess child = ChildProcess::Spawn("set_as_nobody", {std::to_string(other.pid())});
  // One line for each of the six values the child prints, in that order; the third and fifth are
  // nice values, the others return codes.
  std::vector<std::string> lines(6);
  for (std::string& line : lines) ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(lines[0], "5");   // real-time needs privilege
  EXPECT_EQ(lines[1], "0");   // a lower priority is allowed
  EXPECT_EQ(lines[2], "3");
  EXPECT_EQ(lines[3], "5");   // and cannot be raised again
  EXPECT_EQ(lines[4], "3");   // unchanged
  EXPECT_EQ(lines[5], "5");   // another user's process
  // The refused change left the other process at nice 0, and the test's own scheduling is
  // untouched as well.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(other.pid())), 0);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
