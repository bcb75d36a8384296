// SPDX-License-Identifier: MIT
// 32-bit event semaphores through the Dos* services, across real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

// Opens the event, says "waiting", waits with the timeout, prints "rc=N".
TORVISK_TEST_CHILD(event_wait) {
  HEV h = 0;
  uint32_t rc = DosOpenEventSem(args[0].c_str(), &h);
  if (rc != NO_ERROR) {
    printf("open=%u\n", rc);
    return 1;
  }
  printf("waiting\n");
  // Redirected stdout is fully buffered, so without the flush the line would stay in the child
  // while the parent waits for it.
  fflush(stdout);
  // The timeout travels as decimal text; 4294967295 is the largest uint32_t, the same value as
  // SEM_INDEFINITE_WAIT.
  rc = DosWaitEventSem(h, static_cast<uint32_t>(std::stoul(args[1])));
  printf("rc=%u\n", rc);
  return 0;
}

// Opens, waits the given milliseconds, posts.
TORVISK_TEST_CHILD(event_post_later) {
  HEV h = 0;
  if (DosOpenEventSem(args[0].c_str(), &h) != NO_ERROR) return 1;
  // The delay runs after the open, so the time from spawning to the post is at least the given
  // number of milliseconds.
  usleep(static_cast<useconds_t>(std::stoul(args[1]) * 1000));
  printf("post=%u\n", DosPostEventSem(h));
  return 0;
}

// Written by the signal handler and read by normal code, hence the type the language standard
// permits for that.
volatile sig_atomic_t g_halted = 0;
void NoteHalt(int) { g_halted = 1; }

TORVISK_TEST_CHILD(event_wait_with_halt_handler) {
  // Installed before "waiting" is printed: the parent sends SIGINT only after reading that line,
  // and the default action would end the child.
  signal(SIGINT, NoteHalt);
  HEV h = 0;
  if (DosOpenEventSem(args[0].c_str(), &h) != NO_ERROR) return 1;
  printf("waiting\n");
  fflush(stdout);
  uint32_t rc = DosWaitEventSem(h, SEM_INDEFINITE_WAIT);
  printf("rc=%u halted=%d\n", rc, static_cast<int>(g_halted));
  return 0;
}

// A stop signal handled before a wait does not end a later wait.
TORVISK_TEST_CHILD(event_wait_after_halt) {
  signal(SIGINT, NoteHalt);
  HEV h = 0;
  if (DosCreateEventSem(nullptr, &h, 0, 0) != NO_ERROR) return 1;
  // Nothing posts this unnamed event, so both waits can end only by timeout or by the signal.
  uint32_t first = DosWaitEventSem(h, 50);  // the counting handler is in place after this
  // raise returns only after the handler has run, so the signal is fully handled before the second
  // wait begins.
  raise(SIGINT);
  uint32_t second = DosWaitEventSem(h, 300);
  printf("first=%u second=%u halted=%d\n", first, second, static_cast<int>(g_halted));
  return 0;
}

// Starts all children before waiting for any, so they start up in parallel. "waiting" is printed
// just before the wait call and proves only that the open succeeded; the sleep covers the
// remaining gap. Checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::vector<ChildProcess> StartWaiters(const std::string& name, int n) {
  std::vector<ChildProcess> waiters;
  for (int i = 0; i < n; ++i) waiters.push_back(ChildProcess::Spawn("event_wait", {name, "4294967295"}));
  for (auto& w : waiters) EXPECT_TRUE(w.WaitForLine("waiting"));
  usleep(300 * 1000);  // let them reach the wait
  return waiters;
}

// How many of the waiters report "rc=0" within the time.
int Released(std::vector<ChildProcess>& waiters, std::vector<bool>* done, int timeoutMs) {
  int n = 0;
  for (size_t i = 0; i < waiters.size(); ++i) {
    // A waiter prints a single result line, so one already counted has nothing more to give.
    if ((*done)[i]) continue;
    std::string line;
    if (waiters[i].ReadLine(&line, timeoutMs)) {
      EXPECT_EQ(line, "rc=0");
      (*done)[i] = true;
      ++n;
    }
  }
  return n;
}

// Waits for the first of the waiters to report "rc=0"; false if none does.
bool OneReleased(std::vector<ChildProcess>& waiters, std::vector<bool>* done, int timeoutMs) {
  // Which waiter wakes is not known in advance, so each pending one is polled in slices of 20 ms.
  // The limit is checked between rounds, so a round of three may overrun it by about 60 ms.
  Stopwatch w;
  while (w.ElapsedMs() < timeoutMs) {
    for (size_t i = 0; i < waiters.size(); ++i) {
      if ((*done)[i]) continue;
      std::string line;
      if (waiters[i].ReadLine(&line, 20)) {
        EXPECT_EQ(line, "rc=0");
        (*done)[i] = true;
        return true;
      }
    }
  }
  return false;
}

HEV Create(const std::string& name, uint32_t flags) {
  HEV h = 0;
  EXPECT_EQ(DosCreateEventSem(name.c_str(), &h, DC_SEM_SHARED | flags, 0), NO_ERROR);
  return h;
}

TEST(EventSem, PostCountsResetAndTheirCodes) {
  HEV h = Create(Sem32Name("count"), 0);
  // A nonzero start value shows that the query really writes the count.
  uint32_t count = 7;
  EXPECT_EQ(DosQueryEventSem(h, &count), NO_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosResetEventSem(h, &count), ERROR_ALREADY_RESET);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  // The code differs from that of the first post, yet the post still counts, which is why the
  // query below finds 3.
  EXPECT_EQ(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosQueryEventSem(h, &count), NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR);  // plain: stays posted
  // Reset hands back the count from before it cleared the event, here 3.
  EXPECT_EQ(DosResetEventSem(h, &count), NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
  // The first post returns NO_ERROR and the others ERROR_ALREADY_POSTED; the one comparison admits
  // both. ASSERT stops at the first failure instead of reporting thousands.
  for (int i = 0; i < 65535; ++i) ASSERT_LE(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  // The count is now at its limit of 65535; the refused post leaves it there.
  EXPECT_EQ(DosPostEventSem(h), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(DosQueryEventSem(h, &count), NO_ERROR);
  EXPECT_EQ(count, 65535u);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseEventSem(h), ERROR_INVALID_HANDLE);
  // A mutex handle is no event handle.
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 0), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(m), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST(EventSem, CreateOpenDuplicateAndInitialState) {
  std::string name = Sem32Name("dup");
  HEV a = 0, b = 0;
  ASSERT_EQ(DosCreateEventSem(name.c_str(), &a, DC_SEM_SHARED, 1), NO_ERROR);
  EXPECT_EQ(DosCreateEventSem(name.c_str(), &b, DC_SEM_SHARED, 0), ERROR_DUPLICATE_NAME);
  // Spelled by hand with forward slashes and different case, this must still find the event
  // created above.
  ASSERT_EQ(DosOpenEventSem(("/sem32/plt" + std::to_string(getpid()) + "/DUP").c_str(), &b),
            NO_ERROR);
  uint32_t count = 0;
  EXPECT_EQ(DosQueryEventSem(b, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);  // created posted
  // This call and the next two fail while b holds the handle opened above; the final close of b
  // relies on them leaving it unchanged.
  EXPECT_EQ(DosOpenEventSem(Sem32Name("none").c_str(), &b), ERROR_SEM_NOT_FOUND);
  EXPECT_EQ(DosCreateEventSem("\\SEM\\X", &b, DC_SEM_SHARED, 0), ERROR_INVALID_NAME);
  // The name is still taken, so this result also shows that the flags are rejected ahead of the
  // duplicate name.
  EXPECT_EQ(DosCreateEventSem(name.c_str(), &b, DC_SEM_SHARED | 0x4, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCloseEventSem(a), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(b), NO_ERROR);
}

TEST(EventSem, PlainPostReleasesEveryWaiterAndStaysPosted) {
  std::string name = Sem32Name("plain");
  HEV h = Create(name, 0);
  auto waiters = StartWaiters(name, 3);
  std::vector<bool> done(3, false);
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  EXPECT_EQ(Released(waiters, &done, 5000), 3);
  // A zero timeout passes only if the event is still posted after three waiters went through.
  ChildProcess later = ChildProcess::Spawn("event_wait", {name, "0"});
  EXPECT_TRUE(later.WaitForLine("waiting"));
  EXPECT_TRUE(later.WaitForLine("rc=0"));
  uint32_t count = 0;
  EXPECT_EQ(DosResetEventSem(h, &count), NO_ERROR);
  // Four waits have passed, but waiting does not lower the count of a plain event: one post, count
  // 1.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSem, AutoResetReleasesTheWaitersOfTheMomentThenBlocks) {
  std::string name = Sem32Name("auto");
  HEV h = Create(name, DCE_AUTORESET);
  auto waiters = StartWaiters(name, 3);
  std::vector<bool> done(3, false);
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  EXPECT_EQ(Released(waiters, &done, 5000), 3);
  uint32_t count = 9;
  EXPECT_EQ(DosQueryEventSem(h, &count), NO_ERROR);
  // Back to 0 without a reset call, since releasing the waiters consumed the post.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
  // With nobody waiting the post stays pending for exactly one wait.
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  EXPECT_EQ(DosQueryEventSem(h, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  ChildProcess later = ChildProcess::Spawn("event_wait", {name, "0"});
  EXPECT_TRUE(later.WaitForLine("waiting"));
  EXPECT_TRUE(later.WaitForLine("rc=0"));
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

// Post-one, alone or with auto-reset: each post releases exactly one.
class PostOneEvent : public testing::TestWithParam<uint32_t> {};

TEST_P(PostOneEvent, EachPostReleasesExactlyOneWaiter) {
  // The flags are part of the name, so each instance of the test has its own event.
  std::string name = Sem32Name("one" + std::to_string(GetParam()));
  HEV h = Create(name, GetParam());
  auto waiters = StartWaiters(name, 3);
  std::vector<bool> done(3, false);
  for (int released = 0; released < 3; ++released) {
    EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
    EXPECT_TRUE(OneReleased(waiters, &done, 5000));
    // In the first round two waiters are left, and each must stay silent for 150 ms; in the last
    // round none is left and the call returns at once.
    EXPECT_EQ(Released(waiters, &done, 150), 0);  // and no second one
    EXPECT_EQ(std::count(done.begin(), done.end(), true), released + 1);
    uint32_t count = 9;
    DosQueryEventSem(h, &count);
    EXPECT_EQ(count, 0u);
  }
  // Two posts with nobody waiting: two later waits pass, the third blocks.
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  // Despite its code this post is stored as well, giving two pending releases for the waits below.
  EXPECT_EQ(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PostOneEvent,
                         testing::Values(DCE_POSTONE, DCE_POSTONE | DCE_AUTORESET));

TEST(EventSem, OpenKeepsTheKindOfTheCreator) {
  std::string name = Sem32Name("kind");
  HEV h = Create(name, DCE_POSTONE);
  HEV other = 0;
  // The refused create asks for a plain event; the waiters below show that the event stays
  // post-one.
  EXPECT_EQ(DosCreateEventSem(name.c_str(), &other, DC_SEM_SHARED, 0), ERROR_DUPLICATE_NAME);
  ChildProcess first = ChildProcess::Spawn("event_wait", {name, "4294967295"});
  ChildProcess second = ChildProcess::Spawn("event_wait", {name, "4294967295"});
  ASSERT_TRUE(first.WaitForLine("waiting"));
  ASSERT_TRUE(second.WaitForLine("waiting"));
  usleep(300 * 1000);
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  std::string a, b;
  bool gotA = first.ReadLine(&a, 1500);
  // Either child may win, so both are read; the flags then tell which one the second post must
  // release.
  bool gotB = second.ReadLine(&b, 500);
  EXPECT_NE(gotA, gotB);  // exactly one
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  EXPECT_TRUE(gotA ? second.WaitForLine("rc=0") : first.WaitForLine("rc=0"));
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSem, KilledWaitersLeaveLaterPostsAndWaitsWorking) {
  for (uint32_t kind : {0u, DCE_AUTORESET, DCE_POSTONE}) {
    std::string name = Sem32Name("killed" + std::to_string(kind));
    HEV h = Create(name, kind);
    auto waiters = StartWaiters(name, 3);
    waiters[0].Kill(SIGKILL);
    waiters[1].Kill(SIGKILL);
    // Waiting for the exits ensures that both processes are gone before the post, so only the
    // third waiter can take it.
    waiters[0].WaitExit();
    waiters[1].WaitExit();
    EXPECT_EQ(DosPostEventSem(h), NO_ERROR) << kind;
    EXPECT_TRUE(waiters[2].WaitForLine("rc=0")) << kind;
    // A plain event is still posted from the first post, so the later child passes without another
    // one.
    if (kind != 0) {
      // The kinds that reset: a post with nobody alive waiting still
      // reaches the next wait.
      EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT) << kind;
      EXPECT_EQ(DosPostEventSem(h), NO_ERROR) << kind;
    }
    ChildProcess later = ChildProcess::Spawn("event_wait", {name, "2000"});
    EXPECT_TRUE(later.WaitForLine("waiting"));
    EXPECT_TRUE(later.WaitForLine("rc=0")) << kind;
    EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  }
}

TEST(EventSem, Timeouts) {
  std::string name = Sem32Name("time");
  HEV h = Create(name, 0);
  {
    Stopwatch w;
    EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
    EXPECT_LT(w.ElapsedMs(), 500);  // did not wait
  }
  {
    Stopwatch w;
    EXPECT_EQ(DosWaitEventSem(h, 250), ERROR_TIMEOUT);
    EXPECT_GE(w.ElapsedMs(), 250);
  }
  ChildProcess poster = ChildProcess::Spawn("event_post_later", {name, "400"});
  Stopwatch w;
  EXPECT_EQ(DosWaitEventSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
  // The child sleeps 400 ms but may start before the stopwatch does; the bound of 300 allows for
  // that head start.
  EXPECT_GE(w.ElapsedMs(), 300);
  EXPECT_TRUE(poster.WaitForLine("post=0"));
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSem, StopSignalEndsAnIndefiniteWait) {
  std::string name = Sem32Name("halt");
  HEV h = Create(name, 0);
  ChildProcess child = ChildProcess::Spawn("event_wait_with_halt_handler", {name});
  ASSERT_TRUE(child.WaitForLine("waiting"));
  // The child must be inside the wait by now: a signal handled earlier would not end it, and no
  // result line would come.
  usleep(200 * 1000);
  child.Kill(SIGINT);
  // 95 is ERROR_INTERRUPT; halted=1 shows that the child's own handler ran too.
  EXPECT_TRUE(child.WaitForLine("rc=95 halted=1", 5000));
  EXPECT_EQ(child.WaitExit(), 0);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSem, AStopSignalBeforeAWaitDoesNotEndIt) {
  ChildProcess child = ChildProcess::Spawn("event_wait_after_halt");
  // 640 is ERROR_TIMEOUT: the second wait ran its full time although the signal had been handled.
  EXPECT_TRUE(child.WaitForLine("first=640 second=640 halted=1"));
  EXPECT_EQ(child.WaitExit(), 0);
}

TEST(EventSem, AnonymousPrivateEvent) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, DCE_POSTONE, 0), NO_ERROR);
  // The thread reads h by reference, so h must not be passed to another create until the join.
  std::thread waiter([&] { EXPECT_EQ(DosWaitEventSem(h, 5000), NO_ERROR); });
  usleep(50 * 1000);
  // The outcome is the same if the thread is late: the post then stays pending until its wait
  // takes it. Either way it is used up, so the zero wait after the join times out.
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  waiter.join();
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_TIMEOUT);
  EXPECT_EQ(DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

}  // namespace
}  // namespace torvisk::test
