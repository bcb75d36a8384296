// SPDX-License-Identifier: MIT
// 32-bit mutex semaphores through the Dos* services, across real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <random>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/sem_process.h"
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

using platform::SemKind;

// Opens the name, requests it with the timeout, prints "rc=N".
TORVISK_TEST_CHILD(mutex_open_request) {
  HMTX h = 0;
  uint32_t rc = DosOpenMutexSem(args[0].c_str(), &h);
  if (rc != NO_ERROR) {
    printf("open=%u\n", rc);
    return 1;
  }
  // Flushed by hand because stdout into a pipe is buffered: the parent must see this line while
  // the request below may still be blocking.
  printf("ready\n");
  fflush(stdout);
  rc = DosRequestMutexSem(h, static_cast<uint32_t>(std::stoul(args[1])));
  printf("rc=%u\n", rc);
  return 0;
}

// Opens, takes the mutex, says so, and holds it until killed or for the
// given milliseconds.
TORVISK_TEST_CHILD(mutex_hold) {
  HMTX h = 0;
  if (DosOpenMutexSem(args[0].c_str(), &h) != NO_ERROR) return 1;
  if (DosRequestMutexSem(h, SEM_INDEFINITE_WAIT) != NO_ERROR) return 2;
  printf("held\n");
  fflush(stdout);
  // Milliseconds to microseconds: "1500" sleeps 1,500,000 µs.
  usleep(static_cast<useconds_t>(std::stoul(args[1]) * 1000));
  // Released before the line is printed, so a parent that reads "released" knows the mutex has
  // already been let go.
  DosReleaseMutexSem(h);
  printf("released\n");
  return 0;
}

// 2000 increments of a file counter, each under the mutex.
TORVISK_TEST_CHILD(mutex_count) {
  HMTX h = 0;
  if (DosOpenMutexSem(args[0].c_str(), &h) != NO_ERROR) return 1;
  for (int i = 0; i < 2000; ++i) {
    uint32_t rc = DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    if (rc != NO_ERROR) return 2;
    // Read and write are separate steps. Without the mutex two processes could both read 41 and
    // both write 42, and one increment would be lost.
    WriteCounter(args[1], ReadCounter(args[1]) + 1);
    if (DosReleaseMutexSem(h) != NO_ERROR) return 3;
  }
  return 0;
}

// A process with a SIGINT handler as the interpreter has one (restarting
// system calls), blocked without limit on a mutex held elsewhere.
volatile sig_atomic_t g_halted = 0;
// Sets a sig_atomic_t and does nothing else, which the language allows in a signal handler.
void NoteHalt(int) { g_halted = 1; }

TORVISK_TEST_CHILD(mutex_wait_with_halt_handler) {
  // Installed before "ready" is printed, since the parent sends SIGINT after that line and the
  // default action would kill the process.
  signal(SIGINT, NoteHalt);  // BSD semantics: SA_RESTART
  HMTX h = 0;
  if (DosOpenMutexSem(args[0].c_str(), &h) != NO_ERROR) return 1;
  printf("ready\n");
  fflush(stdout);
  uint32_t rc = DosRequestMutexSem(h, static_cast<uint32_t>(std::stoul(args[1])));
  // The two values show different things: rc how the wait ended, halted that the handler ran.
  printf("rc=%u halted=%d\n", rc, static_cast<int>(g_halted));
  return 0;
}

std::string RcLine(uint32_t rc) { return "rc=" + std::to_string(rc); }

TEST(MutexSem, CreateOpenAndDuplicate) {
  std::string name = Sem32Name("dup");
  HMTX a = 0, b = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &a, DC_SEM_SHARED, 0), NO_ERROR);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(DosCreateMutexSem(name.c_str(), &b, DC_SEM_SHARED, 0), ERROR_DUPLICATE_NAME);
  ASSERT_EQ(DosOpenMutexSem(name.c_str(), &b), NO_ERROR);
  // Two opens in one process give two handles to the same semaphore, and each needs its own close.
  EXPECT_NE(a, b);
  EXPECT_EQ(DosOpenMutexSem(Sem32Name("missing").c_str(), &b), ERROR_SEM_NOT_FOUND);
  EXPECT_EQ(DosCloseMutexSem(a), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(b), NO_ERROR);
  // Nothing has been opened since the close, so the old handle value must be refused, by a second
  // close and by a request alike.
  EXPECT_EQ(DosCloseMutexSem(a), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRequestMutexSem(a, 0), ERROR_INVALID_HANDLE);
}

TEST(MutexSem, RefusesBadNamesAndArguments) {
  HMTX h = 0;
  // Besides the empty name: no leading backslash, nothing after the prefix, the 16-bit prefix, and
  // a prefix that only begins like the right one.
  const char* bad[] = {"", "SEM32\\X", "\\SEM32\\", "\\SEM\\X", "\\SEMA32\\X"};
  for (const char* name : bad) {
    EXPECT_EQ(DosCreateMutexSem(name, &h, DC_SEM_SHARED, 0), ERROR_INVALID_NAME) << name;
    EXPECT_EQ(DosOpenMutexSem(name, &h), ERROR_INVALID_NAME) << name;
  }
  std::string tooLong = "\\SEM32\\" + std::string(249, 'X');  // 256 characters
  EXPECT_EQ(DosCreateMutexSem(tooLong.c_str(), &h, DC_SEM_SHARED, 0), ERROR_INVALID_NAME);
  // Padded to exactly 255 characters, the longest accepted name. With a five-digit process id the
  // start has 13 characters, so 242 are added. The id keeps runs side by side from sharing the
  // name.
  std::string longest = "\\SEM32\\P" + std::to_string(getpid());
  longest += std::string(255 - longest.size(), 'Y');
  ASSERT_EQ(DosCreateMutexSem(longest.c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  // A null name is an invalid name to open, but an invalid parameter to a shared create, because
  // null is how an anonymous private mutex is asked for.
  EXPECT_EQ(DosOpenMutexSem(nullptr, &h), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateMutexSem(Sem32Name("p").c_str(), nullptr, DC_SEM_SHARED, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateMutexSem(Sem32Name("p").c_str(), &h, 0x8000, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0), ERROR_INVALID_PARAMETER);
}

TEST(MutexSem, OneNameReachesOneSemaphoreFromEveryProcess) {
  std::string base = "\\sem32\\plt" + std::to_string(getpid()) + "\\case";
  HMTX h = 0;
  // The last argument, 1, creates the mutex already owned by this thread, so no request is needed
  // before the children try it.
  ASSERT_EQ(DosCreateMutexSem(base.c_str(), &h, DC_SEM_SHARED, 1), NO_ERROR);
  // Spelled differently, the same semaphore: held here, so a try elsewhere fails.
  std::string upper = "\\SEM32\\PLT" + std::to_string(getpid()) + "\\CASE";
  std::string slashes = "/SEM32/PLT" + std::to_string(getpid()) + "/Case";
  for (const std::string& spelling : {upper, slashes}) {
    // Timeout "0" makes this a single try. "ready" shows that the spelling was found, and the
    // timeout that it led to the mutex held here; a separate one would have been free.
    ChildProcess child = ChildProcess::Spawn("mutex_open_request", {spelling, "0"});
    EXPECT_TRUE(child.WaitForLine("ready")) << spelling;
    EXPECT_TRUE(child.WaitForLine(RcLine(ERROR_TIMEOUT))) << spelling;
    EXPECT_EQ(child.WaitExit(), 0);
  }
  // Events are another namespace: the mutex's name is free there.
  HEV ev = 0;
  EXPECT_EQ(DosOpenEventSem(base.c_str(), &ev), ERROR_SEM_NOT_FOUND);
  ASSERT_EQ(DosCreateEventSem(base.c_str(), &ev, DC_SEM_SHARED, 0), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(ev), NO_ERROR);
  // The release has to come first, as a close by the owning thread is refused with ERROR_SEM_BUSY.
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, OwnershipIsPerThreadAndCounted) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(Sem32Name("own").c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  // Started at 1 so that the zero checks fail if the query leaves these unwritten.
  PID pid = 1;
  TID tid = 1;
  uint32_t count = 1;
  EXPECT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pid, 0u);
  ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  // The owner's second request succeeds at once and nests, taking the count from 1 to 2.
  ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(tid, platform::SemCurrentTid());
  EXPECT_EQ(count, 2u);

  // Another thread neither gets it nor can release it.
  uint32_t otherRequest = 0, otherRelease = 0;
  // Joined before the results are read, so plain variables are enough to carry them out of the
  // thread.
  std::thread([&] {
    otherRequest = DosRequestMutexSem(h, 50);
    otherRelease = DosReleaseMutexSem(h);
  }).join();
  EXPECT_EQ(otherRequest, ERROR_TIMEOUT);
  EXPECT_EQ(otherRelease, ERROR_NOT_OWNER);
  EXPECT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(tid, platform::SemCurrentTid());

  // The refused close leaves the handle valid and the count at 2, so two releases succeed and a
  // third finds no owner.
  EXPECT_EQ(DosCloseMutexSem(h), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
  // With the count back at 0 another thread gets the mutex without waiting, and it releases before
  // it ends so that the close is not disturbed.
  std::thread([&] { otherRequest = DosRequestMutexSem(h, 0); otherRelease = DosReleaseMutexSem(h); })
      .join();
  EXPECT_EQ(otherRequest, NO_ERROR);
  EXPECT_EQ(otherRelease, NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

// A script's claim: an owner asking again gets 0 and its count stays as
// it is; another thread waits as for any request.
TEST(MutexSem, RequestUnlessOwnedDoesNotNest) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(Sem32Name("unless").c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSemUnlessOwned(h, 0), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSemUnlessOwned(h, 0), NO_ERROR);
  uint32_t count = 0;
  EXPECT_EQ(DosQueryMutexSem(h, nullptr, nullptr, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  // A plain request still nests, from 1 to 2, and the claim after it leaves the 2 alone.
  ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSemUnlessOwned(h, 0), NO_ERROR);
  EXPECT_EQ(DosQueryMutexSem(h, nullptr, nullptr, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);

  uint32_t other = 0;
  std::thread([&] { other = DosRequestMutexSemUnlessOwned(h, 50); }).join();
  EXPECT_EQ(other, ERROR_TIMEOUT);
  // Four calls succeeded on this thread, but only the first claim and the plain request counted,
  // so two releases free the mutex.
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
  uint32_t otherRelease = 0;
  std::thread([&] {
    other = DosRequestMutexSemUnlessOwned(h, 0);
    otherRelease = DosReleaseMutexSem(h);
  }).join();
  EXPECT_EQ(other, NO_ERROR);
  EXPECT_EQ(otherRelease, NO_ERROR);
  EXPECT_EQ(DosRequestMutexSemUnlessOwned(0, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, RequestCountStopsAt65535) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(Sem32Name("many").c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  // ASSERT rather than EXPECT, so a failure stops the loop at its first index instead of reporting
  // thousands.
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR) << i;
  // The request past the limit is refused and the count stays at 65535. Were it to wrap to 0, the
  // mutex would look free while still held.
  EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_TOO_MANY_SEM_REQUESTS);
  uint32_t count = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &count);
  EXPECT_EQ(count, 65535u);
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(DosReleaseMutexSem(h), NO_ERROR) << i;
  EXPECT_EQ(DosReleaseMutexSem(h), ERROR_NOT_OWNER);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, EightProcessesLoseNoUpdate) {
  std::string name = Sem32Name("count");
  std::string counter = "/tmp/semlayer-mutex-count-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  WriteCounter(counter, 0);
  HMTX h = 0;
  // Created before the children start and kept open until they have ended, so the name exists
  // whenever one of them opens it.
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  std::vector<ChildProcess> children;
  // All are started before the first is waited for. Waiting inside this loop would run them one
  // after another, with no contention to test.
  for (int i = 0; i < 8; ++i) children.push_back(ChildProcess::Spawn("mutex_count", {name, counter}));
  for (auto& c : children) EXPECT_EQ(c.WaitExit(), 0);
  // Each lost update would leave the total below 16000.
  EXPECT_EQ(ReadCounter(counter), 8 * 2000);
  unlink(counter.c_str());
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, KilledOwnerHandsOverToWaiterAndToNewcomer) {
  std::string name = Sem32Name("death");
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);

  // A waiter already blocked when the owner dies.
  ChildProcess owner = ChildProcess::Spawn("mutex_hold", {name, "60000"});
  ASSERT_TRUE(owner.WaitForLine("held"));
  // A start value that is neither success nor the expected code, so a result that was not stored
  // shows up.
  std::atomic<uint32_t> waited{0xFFFF};
  std::atomic<long long> handedOverAfterMs{-1};
  std::thread waiter([&] {
    uint32_t rc = DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
    waited = rc;
  });
  // Gives the thread time to block. If the kill came first, this would test the newcomer's case
  // instead of the waiter's.
  usleep(200 * 1000);
  Stopwatch sinceKill;
  owner.Kill(SIGKILL);
  waiter.join();
  handedOverAfterMs = sinceKill.ElapsedMs();
  EXPECT_EQ(waited.load(), ERROR_SEM_OWNER_DIED);
  EXPECT_LT(handedOverAfterMs.load(), 3000);  // long before the owner's 60 s
  owner.WaitExit();
  // The waiter thread owned it and has ended: next comes 105 again, to us.
  EXPECT_EQ(DosRequestMutexSem(h, 1000), ERROR_SEM_OWNER_DIED);
  PID pid = 0;
  uint32_t count = 0;
  DosQueryMutexSem(h, &pid, nullptr, &count);
  // ERROR_SEM_OWNER_DIED still grants the mutex: this process owns it with a count of 1 and must
  // release it like after any successful request.
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);

  // A newcomer after the owner has died.
  ChildProcess second = ChildProcess::Spawn("mutex_hold", {name, "60000"});
  ASSERT_TRUE(second.WaitForLine("held"));
  second.Kill(SIGKILL);
  // The exit is awaited because the next request has a timeout of 0 and would get ERROR_TIMEOUT if
  // the owner were still alive.
  second.WaitExit();
  EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  // The death is reported once. After the new owner's release the next request is an ordinary
  // success.
  EXPECT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, ThreadThatExitsHoldingHandsOver) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(Sem32Name("thread").c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  std::thread([&] { ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR); }).join();
  EXPECT_EQ(DosRequestMutexSem(h, 1000), ERROR_SEM_OWNER_DIED);
  TID tid = 0;
  DosQueryMutexSem(h, nullptr, &tid, nullptr);
  // Both threads belong to this process, so the process id could not show that ownership moved;
  // the thread id does.
  EXPECT_EQ(tid, platform::SemCurrentTid());
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, ClosedUnderAnOwningThreadStaysUsable) {
  std::string name = Sem32Name("closed");
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  // Orders the two threads: 1 means the owner holds the mutex, 2 that the handle has been closed
  // under it.
  std::atomic<int> step{0};
  uint32_t releaseAfterClose = 0;
  std::thread owner([&] {
    ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
    step = 1;
    while (step != 2) std::this_thread::yield();
    // The handle belongs to the whole process, so the close by the other thread ends it here too.
    // The release fails and the thread exits as owner.
    releaseAfterClose = DosReleaseMutexSem(h);
  });  // ends holding it
  while (step != 1) std::this_thread::yield();
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);  // not the owner: allowed
  step = 2;
  owner.join();
  EXPECT_EQ(releaseAfterClose, ERROR_INVALID_HANDLE);
  // The semaphore lives on, and the next requester learns of the owner's end.
  ASSERT_EQ(DosOpenMutexSem(name.c_str(), &h), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(h, 1000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, Timeouts) {
  std::string name = Sem32Name("time");
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  // The 1500 ms hold must outlast both timed requests below, which need about 250 ms together.
  ChildProcess owner = ChildProcess::Spawn("mutex_hold", {name, "1500"});
  ASSERT_TRUE(owner.WaitForLine("held"));
  {
    Stopwatch w;
    EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_TIMEOUT);
    EXPECT_LT(w.ElapsedMs(), 500);  // did not wait
  }
  {
    Stopwatch w;
    EXPECT_EQ(DosRequestMutexSem(h, 250), ERROR_TIMEOUT);
    EXPECT_GE(w.ElapsedMs(), 250);
  }
  // Without limit: until the owner lets go.
  EXPECT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
  // The owner let go normally, so the request above returned NO_ERROR and not
  // ERROR_SEM_OWNER_DIED.
  EXPECT_TRUE(owner.WaitForLine("released"));
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(owner.WaitExit(), 0);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, StopSignalEndsAWaitWithAHaltHandler) {
  std::string name = Sem32Name("halt");
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 1), NO_ERROR);
  // Once the value for waiting without limit and once a finite ten minutes, as both kinds of wait
  // must end on the signal.
  for (const char* timeout : {"4294967295", "600000"}) {
    ChildProcess child = ChildProcess::Spawn("mutex_wait_with_halt_handler", {name, timeout});
    ASSERT_TRUE(child.WaitForLine("ready"));
    // "ready" comes before the request, so this pause lets the child get into its wait before
    // SIGINT arrives.
    usleep(200 * 1000);
    child.Kill(SIGINT);
    // The mutex is held here throughout, so the signal alone can have ended the wait.
    EXPECT_TRUE(child.WaitForLine("rc=95 halted=1", 5000)) << timeout;
    EXPECT_EQ(child.WaitExit(), 0);
  }
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, OtherSignalsDoNotCutAWaitShort) {
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(Sem32Name("usr1").c_str(), &h, DC_SEM_SHARED, 0), NO_ERROR);
  // Zeroed, so sa_flags lacks SA_RESTART and a blocking system call is interrupted by the signal;
  // the wait has to resume for the time that is left.
  struct sigaction action {}, old {};
  action.sa_handler = [](int) {};
  sigaction(SIGUSR1, &action, &old);
  uint32_t rc = 0;
  long long elapsed = 0;
  // Taken here because pthread_self() inside the holder would name the holder itself.
  pthread_t self = pthread_self();
  std::thread holder([&] {
    ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
    // Counted from the holder's start, the signal comes at about 100 ms and the release at about
    // 800 ms. The wait runs from about 20 to 420 ms, so the signal falls inside it and the release
    // after it. A wait cut short would last some 80 ms.
    usleep(100 * 1000);
    pthread_kill(self, SIGUSR1);
    usleep(700 * 1000);
    DosReleaseMutexSem(h);
  });
  usleep(20 * 1000);
  Stopwatch w;
  rc = DosRequestMutexSem(h, 400);
  elapsed = w.ElapsedMs();
  // Joined before the old action is restored, so the signal cannot arrive when its default action
  // would end the process.
  holder.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(rc, ERROR_TIMEOUT);
  EXPECT_GE(elapsed, 400);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(MutexSem, AnonymousPrivateMutex) {
  HMTX h = 0;
  // A null name with attributes 0 gives a mutex without a name, shared among the threads through
  // its handle.
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, 0), NO_ERROR);
  EXPECT_NE(h, 0u);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
        // Read and written back in two steps on a plain long, so the mutex alone keeps the four
        // threads' 5000 increments each from overwriting one another.
        long v = counter;
        counter = v + 1;
        ASSERT_EQ(DosReleaseMutexSem(h), NO_ERROR);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
  ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(h, 0), NO_ERROR);
  uint32_t count = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DosCloseMutexSem(h), ERROR_SEM_BUSY);
  DosReleaseMutexSem(h);
  DosReleaseMutexSem(h);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  // Created owned.
  ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, 1), NO_ERROR);
  // Succeeds without a request before it, which shows that the creating thread was made owner.
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

}  // namespace
}  // namespace torvisk::test
