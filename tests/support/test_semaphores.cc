// SPDX-License-Identifier: MIT
#include "test_semaphores.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"

namespace torvisk::test {

// Tags combine the process id with an atomic counter, so threads sharing a process also get
// distinct ones; the posting helper needs the event to exist already.
std::string UniqueTag(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

void PostEventNamed(const std::string& name) {
  HEV e = 0;
  ASSERT_EQ(DosOpenEventSem(name.c_str(), &e), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

}  // namespace torvisk::test
