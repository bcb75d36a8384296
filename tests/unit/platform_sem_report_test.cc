// SPDX-License-Identifier: MIT
// The read-only view of the namespace, against holders in other processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

using platform::SemReport;
using platform::SemKind;

// One kind's semaphore of that name, in either spelling, from the report of
// every kind's: ERROR_SEM_NOT_FOUND when that kind has none.
uint32_t ReportOfKind(platform::SemKind kind, const std::string& name, platform::SemReport* out) {
  std::vector<platform::SemReport> named;
  uint32_t rc = platform::ReportSemaphoresNamed(name, &named);
  if (rc != NO_ERROR) return rc;
  for (platform::SemReport& one : named)
    if (one.kind == kind) {
      *out = std::move(one);
      return NO_ERROR;
    }
  return ERROR_SEM_NOT_FOUND;
}


// Takes the mutex, opens and posts the event twice, sets the 16-bit one,
// then stays until killed.
TORVISK_TEST_CHILD(report_holder) {
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  if (DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 0) != NO_ERROR) return 1;
  if (DosRequestMutexSem(m, 0) != NO_ERROR) return 2;
  if (DosCreateEventSem(args[1].c_str(), &e, DC_SEM_SHARED | DCE_POSTONE, 0) != NO_ERROR) return 3;
  DosPostEventSem(e);
  DosPostEventSem(e);
  if (DosCreateSem(CSEM_PUBLIC, &s, args[2].c_str()) != NO_ERROR) return 4;
  if (DosSemRequest(s, 0) != NO_ERROR) return 5;
  printf("ready %d\n", getpid());
  fflush(stdout);
  pause();
  return 0;
}

// A copy of this process made by fork() that only waits: it shares this
// process's open files and their locks. Killed and reaped when it goes out
// of scope, a failed assertion included, and killed by the kernel should
// this process die first, so that it never keeps the test's output open.
class PausedFork {
 public:
  PausedFork() {
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      for (;;) pause();
    }
  }
  PausedFork(const PausedFork&) = delete;
  PausedFork& operator=(const PausedFork&) = delete;
  ~PausedFork() { End(); }

  bool started() const { return pid_ > 0; }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

const SemReport* Find(const std::vector<SemReport>& all, SemKind kind,
                          const std::string& canonical) {
  for (const SemReport& one : all)
    if (one.kind == kind && one.canonical == canonical) return &one;
  return nullptr;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(SemReport, ShowsHoldersCountsAndADeadOwnerWithoutChangingThem) {
  std::string mutex = Sem32Name("INSM"), event = Sem32Name("INSE"), sem16 = Sem16Name("INSS");
  ChildProcess child = ChildProcess::Spawn("report_holder", {mutex, event, sem16});
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
  uint32_t pid = static_cast<uint32_t>(std::stoul(line.substr(6)));
  HMTX m = 0;
  ASSERT_EQ(DosOpenMutexSem(mutex.c_str(), &m), NO_ERROR);  // two processes have it open
  // A forked child shares this process's open file and so its locks: it
  // is not one more process that opened the mutex.
  PausedFork forked;
  ASSERT_TRUE(forked.started());

  std::vector<SemReport> all;
  ASSERT_EQ(platform::ReportSemaphores(&all), NO_ERROR);
  const SemReport* mi = Find(all, SemKind::kMutex, Upper(mutex));
  ASSERT_NE(mi, nullptr);
  EXPECT_TRUE(mi->held);
  EXPECT_FALSE(mi->ownerDied);
  EXPECT_EQ(mi->ownerPid, pid);
  EXPECT_EQ(mi->requestCount, 1u);
  EXPECT_EQ(mi->openCount, 2);
  forked.End();
  const SemReport* ei = Find(all, SemKind::kEvent, Upper(event));
  ASSERT_NE(ei, nullptr);
  EXPECT_TRUE(ei->posted);
  EXPECT_EQ(ei->postCount, 2u);
  EXPECT_EQ(ei->eventAttributes, static_cast<uint32_t>(DCE_POSTONE));
  EXPECT_EQ(ei->openCount, 1);
  const SemReport* si = Find(all, SemKind::kSystem16, Upper(sem16));
  ASSERT_NE(si, nullptr);
  EXPECT_TRUE(si->held);
  EXPECT_EQ(si->ownerPid, pid);

  // Either spelling finds it; looking changed nothing.
  std::string slashes = mutex;
  for (char& c : slashes)
    if (c == '\\') c = '/';
  SemReport one;
  ASSERT_EQ(ReportOfKind(SemKind::kEvent, event, &one), NO_ERROR);
  EXPECT_EQ(one.postCount, 2u);
  ASSERT_EQ(ReportOfKind(SemKind::kMutex, slashes, &one), NO_ERROR);
  EXPECT_EQ(one.ownerPid, pid);
  EXPECT_EQ(ReportOfKind(SemKind::kMutex, Sem32Name("none"), &one),
            ERROR_SEM_NOT_FOUND);

  child.Kill(SIGKILL);
  child.WaitExit();
  ASSERT_EQ(ReportOfKind(SemKind::kMutex, mutex, &one), NO_ERROR);
  EXPECT_TRUE(one.ownerDied);
  EXPECT_EQ(one.openCount, 1);
  // Nobody has the event any more: cleaning removes it (unless another
  // process's create swept it first), the mutex stays.
  std::vector<std::string> removed;
  ASSERT_EQ(platform::CleanStaleSemaphores(&removed), NO_ERROR);
  EXPECT_EQ(std::find(removed.begin(), removed.end(), Upper(mutex)), removed.end());
  EXPECT_FALSE(SemFileExists(SemKind::kEvent, event));
  EXPECT_TRUE(SemFileExists(SemKind::kMutex, mutex));
  EXPECT_EQ(DosRequestMutexSem(m, 0), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

// Makes args[1] events named args[0] and a number, then stays until
// killed, leaving them to nobody.
TORVISK_TEST_CHILD(report_many_events) {
  int n = std::stoi(args[1]);
  for (int i = 0; i < n; ++i) {
    HEV e = 0;
    if (DosCreateEventSem((args[0] + std::to_string(i)).c_str(), &e, DC_SEM_SHARED, 0) != NO_ERROR)
      return 1;
  }
  printf("ready\n");
  fflush(stdout);
  pause();
  return 0;
}

// The clean lets others in while it goes through the directory: what they
// make meanwhile is alive and stays, whether the walk saw it or not; what
// was left by the dead goes.
TEST(SemReport, CleanRemovesOnlyTheDeadWhileOthersCreate) {
  constexpr int kDead = 100, kLive = 100;
  std::string dead = Sem32Name("WDEAD"), live = Sem32Name("WLIVE");
  ChildProcess child = ChildProcess::Spawn("report_many_events", {dead, std::to_string(kDead)});
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ(line, "ready");
  child.Kill(SIGKILL);
  child.WaitExit();

  std::vector<HEV> made(kLive, 0);
  std::vector<uint32_t> codes(kLive, ~0u);
  std::atomic<bool> go{false};
  std::thread maker([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kLive; ++i)
      codes[i] = DosCreateEventSem((live + std::to_string(i)).c_str(), &made[i], DC_SEM_SHARED, 0);
  });
  go.store(true);
  std::vector<std::string> removed;
  uint32_t rc = platform::CleanStaleSemaphores(&removed);
  maker.join();
  ASSERT_EQ(rc, NO_ERROR);
  for (int i = 0; i < kDead; ++i)
    EXPECT_FALSE(SemFileExists(SemKind::kEvent, dead + std::to_string(i))) << i;
  std::vector<SemReport> all;
  ASSERT_EQ(platform::ReportSemaphores(&all), NO_ERROR);
  for (int i = 0; i < kLive; ++i) {
    std::string name = live + std::to_string(i);
    ASSERT_EQ(codes[i], NO_ERROR) << i;
    EXPECT_EQ(std::find(removed.begin(), removed.end(), Upper(name)), removed.end()) << i;
    const SemReport* one = Find(all, SemKind::kEvent, Upper(name));
    ASSERT_NE(one, nullptr) << i;
    EXPECT_GE(one->openCount, 1) << i;
    EXPECT_EQ(DosPostEventSem(made[i]), NO_ERROR) << i;
    EXPECT_EQ(DosCloseEventSem(made[i]), NO_ERROR) << i;
  }
}

}  // namespace
}  // namespace torvisk::test
