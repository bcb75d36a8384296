// SPDX-License-Identifier: MIT
// Running out of descriptors: the failure says so (too many open files),
// and nothing is left half made.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

using platform::SemKind;

// With no descriptor to spare, creates fail with 4 and leave no file;
// once descriptors are back the same names can be made.
TORVISK_TEST_CHILD(create_without_descriptors) {
  std::vector<HEV> made;
  HEV first = 0;
  if (DosCreateEventSem(args[0].c_str(), &first, DC_SEM_SHARED, 0) != NO_ERROR) return 1;
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  struct rlimit tight = limit;
  tight.rlim_cur = 256;
  if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return 2;
  std::vector<int> spent;  // every descriptor number below the limit taken
  for (int fd; (fd = dup(0)) >= 0;) spent.push_back(fd);
  HMTX m = 0;
  uint32_t rc = DosCreateMutexSem(args[1].c_str(), &m, DC_SEM_SHARED, 0);
  for (int fd : spent) close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
  printf("rc=%u exists=%d\n", rc, SemFileExists(SemKind::kMutex, args[1]) ? 1 : 0);
  if (DosCreateMutexSem(args[1].c_str(), &m, DC_SEM_SHARED, 0) != NO_ERROR) return 3;
  printf("made\n");
  return 0;
}

TEST(SemLimits, NoDescriptorLeftIsTooManyOpenFiles) {
  ChildProcess child =
      ChildProcess::Spawn("create_without_descriptors", {Sem32Name("lim1"), Sem32Name("lim2")});
  EXPECT_TRUE(child.WaitForLine("rc=" + std::to_string(ERROR_TOO_MANY_OPEN_FILES) + " exists=0"));
  EXPECT_TRUE(child.WaitForLine("made"));
  EXPECT_EQ(child.WaitExit(), 0);
}

// Thousands of semaphores in one process cost a handful of descriptors.
TEST(SemLimits, ManySemaphoresFewDescriptors) {
  int before = CountOpenFds();
  std::vector<HEV> events(3000);
  for (size_t i = 0; i < events.size(); ++i)
    ASSERT_EQ(DosCreateEventSem(Sem32Name("many" + std::to_string(i)).c_str(), &events[i],
                                DC_SEM_SHARED, 0),
              NO_ERROR)
        << i;
  EXPECT_LT(CountOpenFds() - before, 20);
  for (HEV e : events) EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
  EXPECT_FALSE(SemFileExists(SemKind::kEvent, Sem32Name("many0")));
}

}  // namespace
}  // namespace torvisk::test
