// SPDX-License-Identifier: MIT
// Ending real processes through the kill service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "other_user.h"
#include "platform/process/process_control.h"

namespace {

using torvisk::test::ChildProcess;

volatile sig_atomic_t terminated = 0;

// Catches SIGTERM and cleans up, as the original system lets a process do.
TORVISK_TEST_CHILD(catch_term) {
  signal(SIGTERM, [](int) { terminated = 1; });
  std::printf("ready\n");
  // A short sleep, not pause(): a signal between the test and pause() would
  // leave pause() waiting for ever.
  while (!terminated) usleep(1000);
  std::printf("cleaned up\n");
  return 7;
}

// Forks a grandchild that sleeps; prints its id.
TORVISK_TEST_CHILD(with_grandchild) {
  pid_t grandchild = fork();
  if (grandchild == 0) {
    execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::printf("%d\n", static_cast<int>(grandchild));
  pause();
  return 0;
}

TORVISK_TEST_CHILD(kill_as_nobody) {
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 2;
  std::printf("%u\n", DosKillProcess(DKP_PROCESS, static_cast<PID>(std::stoul(args[0]))));
  return 0;
}

TEST(DosKillProcess, RefusedIdsNeverReachKill) {
  // 0 would be the caller's process group, 0xFFFFFFFF (-1) every process.
  for (PID pid : {0u, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFEu})
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, pid), ERROR_INVALID_PROCID) << pid;
  EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, 0), ERROR_INVALID_PROCID);
  EXPECT_EQ(DosKillProcess(DKP_PROCESS, 0x7FFFFFF0u), ERROR_INVALID_PROCID);
  EXPECT_EQ(DosKillProcess(7, static_cast<PID>(getpid())), ERROR_INVALID_PARAMETER);
}

TEST(DosKillProcess, SendsTerminateWhichMayBeCaught) {
  ChildProcess child = ChildProcess::Spawn("catch_term");
  ASSERT_TRUE(child.WaitForLine("ready"));
  EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(child.pid())), NO_ERROR);
  EXPECT_TRUE(child.WaitForLine("cleaned up"));
  EXPECT_EQ(child.WaitExit(), 7);
}

TEST(DosKillProcess, ProcessOnlyOrTheWholeTree) {
  ChildProcess child = ChildProcess::Spawn("with_grandchild");
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  const pid_t grandchild = std::stoi(line);
  EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(child.pid())), NO_ERROR);
  EXPECT_EQ(child.WaitExit(), 128 + SIGTERM);
  // The grandchild was ended too (it is reaped by whoever adopted it).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::string stat;
    FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r");
    if (f == nullptr) {
      gone = true;
      break;
    }
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string text(buf, n);
    gone = text.find(") Z") != std::string::npos;
    if (!gone) usleep(2000);
  }
  EXPECT_TRUE(gone);

  ChildProcess single = ChildProcess::Spawn("with_grandchild");
  ASSERT_TRUE(single.ReadLine(&line));
  const pid_t kept = std::stoi(line);
  EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(single.pid())), NO_ERROR);
  EXPECT_EQ(single.WaitExit(), 128 + SIGTERM);
  EXPECT_EQ(kill(kept, 0), 0);
  kill(kept, SIGKILL);
}

TEST(DosKillProcess, AnotherUsersProcessIsRefused) {
  TORVISK_REQUIRE_ROOT("acts as another user");
  ChildProcess target = ChildProcess::SpawnCommand({"sleep", "1000"});
  ChildProcess killer = ChildProcess::Spawn("kill_as_nobody", {std::to_string(target.pid())});
  std::string line;
  ASSERT_TRUE(killer.ReadLine(&line));
  EXPECT_EQ(line, std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(killer.WaitExit(), 0);
  EXPECT_EQ(kill(target.pid(), 0), 0);
}

}  // namespace
