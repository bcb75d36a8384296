// SPDX-License-Identifier: MIT
// A child forked without exec, at the level of the services: what it
// inherited is refused with exact codes, what it opens itself works, and a
// lock that a thread of the parent held at the fork does not hold it up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/os2_types.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

int ExitStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ForkedChild, InheritedHandlesAreRefusedItsOwnOpensWork) {
  const std::string mutex = Sem32Name("forkm"), event = Sem32Name("forke");
  HMTX m = 0;
  HEV e = 0;
  ASSERT_EQ(DosCreateMutexSem(mutex.c_str(), &m, DC_SEM_SHARED, 1), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(event.c_str(), &e, DC_SEM_SHARED, 1), NO_ERROR);
  pid_t child = fork();
  if (child == 0) {
    // Each check its own exit code, so a failure says which.
    uint32_t count = 0, owns = 0;
    if (DosRequestMutexSem(m, 0) != ERROR_INVALID_HANDLE) _exit(10);
    if (DosReleaseMutexSem(m) != ERROR_INVALID_HANDLE) _exit(11);
    if (DosQueryMutexSemCaller(m, &owns) != ERROR_INVALID_HANDLE || owns != 0) _exit(12);
    if (DosPostEventSem(e) != ERROR_INVALID_HANDLE) _exit(13);
    if (DosResetEventSem(e, &count) != ERROR_INVALID_HANDLE) _exit(14);
    if (DosCloseMutexSem(m) != ERROR_INVALID_HANDLE) _exit(15);
    if (DosCloseEventSem(e) != ERROR_INVALID_HANDLE) _exit(16);
    HMTX own = 0;
    HEV ownEvent = 0;
    if (DosOpenMutexSem(mutex.c_str(), &own) != NO_ERROR) _exit(20);
    if (own == m) _exit(21);  // a number of its own, never an inherited one
    if (DosRequestMutexSem(own, 0) != ERROR_TIMEOUT) _exit(22);  // the parent owns it
    if (DosOpenEventSem(event.c_str(), &ownEvent) != NO_ERROR) _exit(23);
    if (DosQueryEventSem(ownEvent, &count) != NO_ERROR || count != 1) _exit(24);
    if (DosCloseMutexSem(own) != NO_ERROR || DosCloseEventSem(ownEvent) != NO_ERROR) _exit(25);
    // exit, not _exit: the exit handlers and destructors run.
    exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(ExitStatus(child), 0);
  PID pid = 0;
  TID tid = 0;
  uint32_t count = 0;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(SemFileExists(platform::SemKind::kMutex, mutex));
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

// A thread of the parent holds the namespace lock when another forks: the
// child, which has no such thread, still gets the lock once the parent's
// thread lets go, rather than waiting on a mutex nobody will unlock.
TEST(ForkedChild, IsNotHeldUpByTheNamespaceLockOfAThreadItLacks) {
  std::atomic<bool> held{false}, letGo{false};
  std::thread holder([&] {
    platform::local::internal::SemNamespaceLock lock;
    if (lock.Acquire() != NO_ERROR) return;
    held = true;
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string name = Sem32Name("forklock");
  pid_t child = fork();
  if (child == 0) {
    HMTX h = 0;
    uint32_t rc = DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0);
    if (rc == NO_ERROR) rc = DosCloseMutexSem(h);
    _exit(rc == NO_ERROR ? 0 : rc == ERROR_TIMEOUT ? 3 : 4);
  }
  // The parent's thread lets go a little later, so the child has to wait
  // for the lock itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  letGo = true;
  holder.join();
  ASSERT_GT(child, 0);
  EXPECT_EQ(ExitStatus(child), 0) << "3: the child's create timed out waiting for the lock";
}

}  // namespace
}  // namespace torvisk::test
