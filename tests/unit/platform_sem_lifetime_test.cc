// SPDX-License-Identifier: MIT
// Named semaphores vanish with their last user, crashed or not, and a
// process that opens and closes them keeps no descriptor or mapping.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/semaphores.h"
#include "platform_sem_test_util.h"

namespace torvisk::test {
namespace {

using platform::SemKind;

// Creates all three kinds under the names given, posts the event, takes
// both mutexes, then waits to be killed or exits as asked.
TORVISK_TEST_CHILD(leave_state_behind) {
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  if (DosCreateMutexSem(args[0].c_str(), &m, DC_SEM_SHARED, 1) != NO_ERROR) return 1;
  if (DosCreateEventSem(args[1].c_str(), &e, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
  if (DosPostEventSem(e) != NO_ERROR) return 3;
  if (DosCreateSem(CSEM_PUBLIC, &s, args[2].c_str()) != NO_ERROR) return 4;
  if (DosSemRequest(s, 0) != NO_ERROR) return 5;
  printf("ready\n");
  fflush(stdout);
  if (args[3] == "exit") return 0;  // without closing anything
  pause();
  return 0;
}

struct Names {
  std::string mutex, event, sem16;
  explicit Names(const std::string& tag)
      : mutex(Sem32Name("m" + tag)), event(Sem32Name("e" + tag)), sem16(Sem16Name("s" + tag)) {}
  bool anyFile() const {
    return SemFileExists(SemKind::kMutex, mutex) || SemFileExists(SemKind::kEvent, event) ||
           SemFileExists(SemKind::kSystem16, sem16);
  }
};

// The next create of each name starts afresh: event reset with count 0,
// mutex and 16-bit semaphore free.
void ExpectFreshCreates(const Names& names) {
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  ASSERT_EQ(DosCreateMutexSem(names.mutex.c_str(), &m, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(names.event.c_str(), &e, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosCreateSem(CSEM_PUBLIC, &s, names.sem16.c_str()), NO_ERROR);
  uint32_t count = 9;
  EXPECT_EQ(DosQueryMutexSem(m, nullptr, nullptr, &count), NO_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);  // not 105: nothing of the dead owner
  EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosWaitEventSem(e, 0), ERROR_TIMEOUT);
  EXPECT_EQ(DosSemRequest(s, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosSemClear(s), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
  EXPECT_EQ(DosCloseSem(s), NO_ERROR);
  EXPECT_FALSE(names.anyFile());
}

TEST(SemLifetime, LastCloseRemovesTheFile) {
  Names names("close");
  HMTX m = 0, m2 = 0;
  ASSERT_EQ(DosCreateMutexSem(names.mutex.c_str(), &m, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosOpenMutexSem(names.mutex.c_str(), &m2), NO_ERROR);
  EXPECT_TRUE(SemFileExists(SemKind::kMutex, names.mutex));
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_TRUE(SemFileExists(SemKind::kMutex, names.mutex));
  EXPECT_EQ(DosCloseMutexSem(m2), NO_ERROR);
  EXPECT_FALSE(SemFileExists(SemKind::kMutex, names.mutex));
  EXPECT_EQ(DosOpenMutexSem(names.mutex.c_str(), &m), ERROR_SEM_NOT_FOUND);
}

TEST(SemLifetime, NothingSurvivesAProcessThatExitsWithoutClosing) {
  Names names("exit");
  ChildProcess child = ChildProcess::Spawn("leave_state_behind",
                                           {names.mutex, names.event, names.sem16, "exit"});
  ASSERT_TRUE(child.WaitForLine("ready"));
  EXPECT_EQ(child.WaitExit(), 0);
  HEV e = 0;
  EXPECT_EQ(DosOpenEventSem(names.event.c_str(), &e), ERROR_SEM_NOT_FOUND);
  ExpectFreshCreates(names);
}

int CountSemMappings();

TEST(SemLifetime, NothingSurvivesAKilledProcess) {
  Names names("kill");
  ChildProcess child = ChildProcess::Spawn("leave_state_behind",
                                           {names.mutex, names.event, names.sem16, "stay"});
  ASSERT_TRUE(child.WaitForLine("ready"));
  // Kept open here, so this process maps the chunk the dead one used.
  HMTX kept = 0;
  ASSERT_EQ(DosOpenMutexSem(names.mutex.c_str(), &kept), NO_ERROR);
  child.Kill(SIGKILL);
  child.WaitExit();
  // The dead process could not remove its files; creates of other names
  // sweep a few slots of their chunks each, so within one round of those
  // slots they are gone without anyone asking for them.
  int creates = 0;
  int bound = CountSemMappings() * 512 / 2 + 8;
  auto leftovers = [&] {
    return SemFileExists(SemKind::kEvent, names.event) ||
           SemFileExists(SemKind::kSystem16, names.sem16);
  };
  while (leftovers() && creates < bound) {
    HEV other = 0;
    ASSERT_EQ(DosCreateEventSem(Sem32Name("sweeper").c_str(), &other, DC_SEM_SHARED, 0), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(other), NO_ERROR);
    ++creates;
  }
  EXPECT_FALSE(leftovers()) << "after " << creates << " creates";
  // The one still open here lives on and reports its owner's death.
  EXPECT_EQ(DosRequestMutexSem(kept, 0), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(kept), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(kept), NO_ERROR);
  ExpectFreshCreates(names);
}

TEST(SemLifetime, KilledCreatorsNameIsNotFoundThenCreatedFresh) {
  Names names("open");
  ChildProcess child = ChildProcess::Spawn("leave_state_behind",
                                           {names.mutex, names.event, names.sem16, "stay"});
  ASSERT_TRUE(child.WaitForLine("ready"));
  child.Kill(SIGKILL);
  child.WaitExit();
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  EXPECT_EQ(DosOpenMutexSem(names.mutex.c_str(), &m), ERROR_SEM_NOT_FOUND);
  EXPECT_EQ(DosOpenEventSem(names.event.c_str(), &e), ERROR_SEM_NOT_FOUND);
  EXPECT_EQ(DosOpenSem(&s, names.sem16.c_str()), ERROR_SEM_NOT_FOUND);
  EXPECT_FALSE(names.anyFile());
  ExpectFreshCreates(names);
}

// Shared with an open handle, then created and removed each time.
void OpenAndCloseRepeatedly(const Names& names, int times) {
  HEV keep = 0;
  ASSERT_EQ(DosCreateEventSem(names.event.c_str(), &keep, DC_SEM_SHARED, 0), NO_ERROR);
  for (int i = 0; i < times; ++i) {
    // Shared with the open handle, then created and removed each time.
    HEV e = 0;
    HMTX m = 0;
    ASSERT_EQ(DosOpenEventSem(names.event.c_str(), &e), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(e), NO_ERROR);
    ASSERT_EQ(DosCreateMutexSem(names.mutex.c_str(), &m, DC_SEM_SHARED, 0), NO_ERROR);
    ASSERT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
    ASSERT_EQ(DosReleaseMutexSem(m), NO_ERROR);
    ASSERT_EQ(DosCloseMutexSem(m), NO_ERROR);
  }
  EXPECT_EQ(DosCloseEventSem(keep), NO_ERROR);
}

int CountSemMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line))
    if (line.find(platform::SemDirectoryPath()) != std::string::npos) ++n;
  return n;
}

// The chunk files that hold the user's semaphores, whoever made them.
int CountChunkFiles() {
  int n = 0;
  if (DIR* dir = opendir(platform::SemDirectoryPath().c_str())) {
    while (dirent* entry = readdir(dir))
      if (strncmp(entry->d_name, "chunk-", 6) == 0) ++n;
    closedir(dir);
  }
  return n;
}

TEST(SemLifetime, TenThousandOpensAndClosesLeakNothing) {
  Names names("leak");
  // Warm up, so that lazily made things (the lock file, the handle table,
  // the allocator's arenas) exist before counting.
  OpenAndCloseRepeatedly(names, 1000);
  int fds = CountOpenFds();
  int maps = CountFileMappings();
  int semMaps = CountSemMappings();
  OpenAndCloseRepeatedly(names, 10000);
  // Nothing per semaphore: at most a descriptor and a mapping for each
  // chunk that other processes' work (filling the ones this one used)
  // made it move to, a few at most on a quiet machine.
  const int chunks = CountChunkFiles();
  EXPECT_LE(CountOpenFds(), fds + 4 + chunks);
  EXPECT_LE(CountFileMappings(), maps + 4 + chunks);
  EXPECT_LE(CountSemMappings(), semMaps + 4 + chunks);
  EXPECT_FALSE(names.anyFile());
}

}  // namespace
}  // namespace torvisk::test
