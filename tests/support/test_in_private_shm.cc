// SPDX-License-Identifier: MIT
#include "test_in_private_shm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "private_shm.h"

namespace torvisk::test {
namespace {

constexpr const char* kInsideVariable = "TORVISK_TEST_PRIVATE_SHM";

// Runs the test named by the argument again, in this test binary, with a
// /dev/shm of its own; 77 when none can be had.
TORVISK_TEST_CHILD(rerun_in_private_shm) {
  std::string why;
  if (!EnterPrivateShm(&why)) {
    printf("%s\n", why.c_str());
    return 77;
  }
  setenv(kInsideVariable, "1", 1);
  execl("/proc/self/exe", "/proc/self/exe", args[0].c_str(), static_cast<char*>(nullptr));
  return 127;
}

}  // namespace

bool InPrivateShm() { return getenv(kInsideVariable) != nullptr; }

void RunInPrivateShm() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  ChildProcess inside = ChildProcess::Spawn("rerun_in_private_shm", {filter});
  std::string line, output;
  while (inside.ReadLine(&line, 120000)) output += line + "\n";
  int status = inside.WaitExit();
  if (status == 77) GTEST_SKIP() << "needs a /dev/shm of its own: " << output;
  EXPECT_EQ(status, 0) << output;
}

}  // namespace torvisk::test
