// SPDX-License-Identifier: MIT
// 16-bit system semaphores through the Dos* services, across real processes.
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
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

// Takes the name and how many milliseconds to hold it. "held" is printed only after the request
// succeeded, so a parent that waits for that line knows the semaphore is taken and need not guess
// with a sleep.
TORVISK_TEST_CHILD(sem16_hold) {
  HSEM h = 0;
  if (DosOpenSem(&h, args[0].c_str()) != NO_ERROR) return 1;
  if (DosSemRequest(h, -1) != NO_ERROR) return 2;
  printf("held\n");
  fflush(stdout);
  usleep(static_cast<useconds_t>(std::stoul(args[1]) * 1000));
  printf("clear=%u\n", DosSemClear(h));
  return 0;
}

// Takes the name and the counter file. The read and the write are separate file operations, so two
// processes overlapping here would lose an increment; the total comes out exact only if the
// semaphore keeps them apart.
TORVISK_TEST_CHILD(sem16_count) {
  HSEM h = 0;
  if (DosOpenSem(&h, args[0].c_str()) != NO_ERROR) return 1;
  for (int i = 0; i < 2000; ++i) {
    if (DosSemRequest(h, -1) != NO_ERROR) return 2;
    WriteCounter(args[1], ReadCounter(args[1]) + 1);
    if (DosSemClear(h) != NO_ERROR) return 3;
  }
  return 0;
}

// Prints both codes and leaves the judging to the parent. The clear has to come before the
// request: a request that succeeded would make this process the holder, and the clear would then
// prove nothing.
TORVISK_TEST_CHILD(sem16_try_clear) {
  HSEM h = 0;
  if (DosOpenSem(&h, args[0].c_str()) != NO_ERROR) return 1;
  printf("clear=%u\n", DosSemClear(h));
  printf("request=%u\n", DosSemRequest(h, 0));
  return 0;
}

// A signal handler may portably write only an object of this type, and volatile makes the later
// read see it.
volatile sig_atomic_t g_halted = 0;
void NoteHalt(int) { g_halted = 1; }

TORVISK_TEST_CHILD(sem16_wait_with_halt_handler) {
  // Installed before "ready" is printed: the parent sends SIGINT after that line, and the default
  // action would end the child.
  signal(SIGINT, NoteHalt);
  HSEM h = 0;
  if (DosOpenSem(&h, args[0].c_str()) != NO_ERROR) return 1;
  printf("ready\n");
  fflush(stdout);
  uint32_t rc = DosSemRequest(h, -1);
  printf("rc=%u halted=%d\n", rc, static_cast<int>(g_halted));
  return 0;
}

TEST(SystemSem16, CreateOpenDuplicateAndNames) {
  std::string name = Sem16Name("dup");
  HSEM a = 0, b = 0;
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &a, name.c_str()), NO_ERROR);
  EXPECT_EQ(DosCreateSem(CSEM_PUBLIC, &b, name.c_str()), ERROR_ALREADY_EXISTS);
  // The same name with forward slashes and other letter case. It must reach the semaphore made
  // above, since names are compared in canonical form.
  std::string other = "/sem/plt" + std::to_string(getpid()) + "/Dup";
  ASSERT_EQ(DosOpenSem(&b, other.c_str()), NO_ERROR);
  EXPECT_EQ(DosOpenSem(&b, Sem16Name("none").c_str()), ERROR_SEM_NOT_FOUND);
  HSEM c = 0;
  EXPECT_EQ(DosCreateSem(CSEM_PUBLIC, &c, Sem32Name("dup").c_str()), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateSem(CSEM_PUBLIC, &c, nullptr), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateSem(CSEM_PUBLIC, &c, "\\SEM\\"), ERROR_INVALID_NAME);
  // Two requests are undone by one clear: the closes below expect NO_ERROR, where a semaphore
  // still held by this process gives ERROR_SEM_BUSY.
  EXPECT_EQ(DosSemRequest(a, 0), NO_ERROR);
  EXPECT_EQ(DosSemRequest(b, 0), NO_ERROR);  // held by the process: any handle of it has it
  EXPECT_EQ(DosSemClear(b), NO_ERROR);            // any handle of the holder clears
  EXPECT_EQ(DosCloseSem(a), NO_ERROR);
  EXPECT_EQ(DosCloseSem(b), NO_ERROR);
  EXPECT_EQ(DosCloseSem(b), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosSemRequest(b, 0), ERROR_INVALID_HANDLE);
}

TEST(SystemSem16, HeldByTheProcessClearedOnlyByIt) {
  std::string name = Sem16Name("proc");
  HSEM h = 0;
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &h, name.c_str()), NO_ERROR);
  ASSERT_EQ(DosSemRequest(h, 0), NO_ERROR);
  // Another thread of the holder may clear it.
  uint32_t rc = 0;
  // Joined at once, so rc is written before it is read.
  std::thread([&] { rc = DosSemClear(h); }).join();
  EXPECT_EQ(rc, NO_ERROR);
  ASSERT_EQ(DosSemRequest(h, 0), NO_ERROR);
  // The child opens a handle of its own but is another process: its clear is refused, and its
  // request with no wait times out because this process still holds the semaphore.
  ChildProcess other = ChildProcess::Spawn("sem16_try_clear", {name});
  EXPECT_TRUE(other.WaitForLine("clear=" + std::to_string(ERROR_NOT_OWNER)));
  EXPECT_TRUE(other.WaitForLine("request=" + std::to_string(ERROR_TIMEOUT)));
  EXPECT_EQ(other.WaitExit(), 0);
  EXPECT_EQ(DosCloseSem(h), ERROR_SEM_BUSY);  // nobody could clear it after
  EXPECT_EQ(DosSemClear(h), NO_ERROR);
  EXPECT_EQ(DosCloseSem(h), NO_ERROR);
}

TEST(SystemSem16, EightProcessesLoseNoUpdate) {
  std::string name = Sem16Name("count");
  std::string counter = "/tmp/semlayer-sem16-count-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  WriteCounter(counter, 0);
  HSEM h = 0;
  // Made before any child starts, because the children only open it and fail if it is not there.
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &h, name.c_str()), NO_ERROR);
  std::vector<ChildProcess> children;
  for (int i = 0; i < 8; ++i) children.push_back(ChildProcess::Spawn("sem16_count", {name, counter}));
  for (auto& c : children) EXPECT_EQ(c.WaitExit(), 0);
  // 8 processes with 2000 rounds each give 16000; every lost update would leave the file lower.
  EXPECT_EQ(ReadCounter(counter), 8 * 2000);
  unlink(counter.c_str());
  EXPECT_EQ(DosCloseSem(h), NO_ERROR);
}

TEST(SystemSem16, KilledHolderHandsOverToWaiterAndToNewcomer) {
  std::string name = Sem16Name("death");
  HSEM h = 0;
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &h, name.c_str()), NO_ERROR);
  ChildProcess holder = ChildProcess::Spawn("sem16_hold", {name, "60000"});
  ASSERT_TRUE(holder.WaitForLine("held"));
  std::atomic<uint32_t> waited{0xFFFF};
  std::thread waiter([&] { waited = DosSemRequest(h, -1); });
  // Gives the waiter time to block in its request. Were the holder killed first, this would test a
  // newcomer, which the second half does.
  usleep(200 * 1000);
  Stopwatch sinceKill;
  holder.Kill(SIGKILL);  // not reaped yet: a zombie counts as gone
  waiter.join();
  EXPECT_LT(sinceKill.ElapsedMs(), 3000);  // long before the holder's 60 s
  // The code reports the death but the semaphore is handed over all the same, so the clear below,
  // from another thread of this process, succeeds.
  EXPECT_EQ(waited.load(), ERROR_SEM_OWNER_DIED);
  holder.WaitExit();
  EXPECT_EQ(DosSemClear(h), NO_ERROR);

  // This time nobody is waiting when the holder dies, and the next request finds the death even
  // with a timeout of 0. It is told once: after a clear, the following request gives plain
  // NO_ERROR.
  ChildProcess second = ChildProcess::Spawn("sem16_hold", {name, "60000"});
  ASSERT_TRUE(second.WaitForLine("held"));
  second.Kill(SIGKILL);
  second.WaitExit();
  EXPECT_EQ(DosSemRequest(h, 0), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosSemClear(h), NO_ERROR);
  EXPECT_EQ(DosSemRequest(h, 0), NO_ERROR);
  EXPECT_EQ(DosSemClear(h), NO_ERROR);
  EXPECT_EQ(DosCloseSem(h), NO_ERROR);
}

TEST(SystemSem16, Timeouts) {
  std::string name = Sem16Name("time");
  HSEM h = 0;
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &h, name.c_str()), NO_ERROR);
  // 1200 ms outlasts the two short waits below (0 and 230 ms), yet ends soon enough for the
  // indefinite one to succeed through an ordinary clear.
  ChildProcess holder = ChildProcess::Spawn("sem16_hold", {name, "1200"});
  ASSERT_TRUE(holder.WaitForLine("held"));
  {
    Stopwatch w;
    EXPECT_EQ(DosSemRequest(h, 0), ERROR_TIMEOUT);
    EXPECT_LT(w.ElapsedMs(), 500);  // did not wait
  }
  {
    Stopwatch w;
    EXPECT_EQ(DosSemRequest(h, 230), ERROR_TIMEOUT);
    EXPECT_GE(w.ElapsedMs(), 230);
  }
  EXPECT_EQ(DosSemRequest(h, -1), NO_ERROR);
  EXPECT_TRUE(holder.WaitForLine("clear=0"));
  EXPECT_EQ(DosSemClear(h), NO_ERROR);
  EXPECT_EQ(DosCloseSem(h), NO_ERROR);
}

TEST(SystemSem16, StopSignalEndsAnIndefiniteWait) {
  std::string name = Sem16Name("halt");
  HSEM h = 0;
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &h, name.c_str()), NO_ERROR);
  // Held by this process until the child has exited, so the child's wait cannot end by getting the
  // semaphore.
  ASSERT_EQ(DosSemRequest(h, 0), NO_ERROR);
  ChildProcess child = ChildProcess::Spawn("sem16_wait_with_halt_handler", {name});
  ASSERT_TRUE(child.WaitForLine("ready"));
  // "ready" is printed before the request, so the child needs a moment to get into the wait.
  usleep(200 * 1000);
  child.Kill(SIGINT);
  EXPECT_TRUE(child.WaitForLine("rc=95 halted=1", 5000));
  EXPECT_EQ(child.WaitExit(), 0);
  EXPECT_EQ(DosSemClear(h), NO_ERROR);
  EXPECT_EQ(DosCloseSem(h), NO_ERROR);
}

}  // namespace
}  // namespace torvisk::test
