// SPDX-License-Identifier: MIT
// Ctrl-C still stops a script that waits without limit on a semaphore held
// elsewhere: the interpreter's own halt handling ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "regina_runner.h"

namespace torvisk::test {
namespace {

std::string Unique(const std::string& tag) {
  return "\\SEM32\\PLTHALT" + std::to_string(getpid()) + "\\" + tag;
}

// Runs the script, sends SIGINT once it says "waiting", and expects the
// interpreter to report the interruption and end.
void ExpectInterrupted(const std::string& body) {
  ChildProcess script = SpawnReginaScript(LoadPackagePrologue() + body);
  ASSERT_TRUE(script.WaitForLine("waiting"));
  usleep(300 * 1000);  // into the wait
  script.Kill(SIGINT);
  std::string output, line;
  while (script.ReadLine(&line, 5000)) output += line + "\n";
  EXPECT_NE(output.find("Program interrupted"), std::string::npos) << output;
  EXPECT_EQ(output.find("after"), std::string::npos) << output;
  EXPECT_NE(script.WaitExit(), 0);
}

TEST(SemHalt, MutexClaimWithoutLimit) {
  std::string name = Unique("M");
  HMTX h = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 1), NO_ERROR);
  ExpectInterrupted("h = SemMCreate32('" + name + "')\nsay 'waiting'\n" +
                    "call SemMClaim h, -1\nsay 'after'\n");
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(SemHalt, EventWaitWithoutLimit) {
  ExpectInterrupted("h = SemECreate('" + Unique("E") + "')\nsay 'waiting'\n" +
                    "call SemEWait h\nsay 'after'\n");
}

TEST(SemHalt, SixteenBitClaimWithoutLimit) {
  std::string name = "\\SEM\\PLTHALT" + std::to_string(getpid()) + "\\S";
  HSEM h = 0;
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &h, name.c_str()), NO_ERROR);
  ASSERT_EQ(DosSemRequest(h, 0), NO_ERROR);
  ExpectInterrupted("h = SemMCreate16('" + name + "')\nsay 'waiting'\n" +
                    "call SemMClaim h\nsay 'after'\n");
  EXPECT_EQ(DosSemClear(h), NO_ERROR);
  EXPECT_EQ(DosCloseSem(h), NO_ERROR);
}

}  // namespace
}  // namespace torvisk::test
