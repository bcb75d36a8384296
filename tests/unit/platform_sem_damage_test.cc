// SPDX-License-Identifier: MIT
// A chunk file damaged by hand while processes have its semaphores open:
// every later call of every process on those semaphores fails with 13 (a
// wait or claim included, which a script sees as a timeout), no process
// starts a fresh semaphore under a name still open, clean keeps the names,
// and once the holders are gone nothing is left. Each test works in a
// directory of its own, with real processes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_liveness.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/sem_process.h"
#include "platform/sem/semaphores.h"

namespace torvisk::test {
namespace {

const char* kMutex = "\\SEM32\\DAMAGE\\M";
const char* kEvent = "\\SEM32\\DAMAGE\\E";
const char* kSem16 = "\\SEM\\DAMAGE\\S";

// The results of every operation on the three semaphores, in one line.
std::string EveryOperation(HMTX m, HEV e, HSEM s) {
  uint32_t count = 7, pid = 0, tid = 0;
  std::string out;
  auto add = [&](const char* what, uint32_t rc) { out += std::string(what) + "=" + std::to_string(rc) + " "; };
  add("request", DosRequestMutexSem(m, 0));
  add("release", DosReleaseMutexSem(m));
  add("query", DosQueryMutexSem(m, &pid, &tid, &count));
  add("post", DosPostEventSem(e));
  count = 7;
  add("reset", DosResetEventSem(e, &count));
  add("resetcount", count);
  count = 7;
  add("querypost", DosQueryEventSem(e, &count));
  add("postcount", count);
  add("wait", DosWaitEventSem(e, 200));
  add("semrequest", DosSemRequest(s, 200));
  add("semclear", DosSemClear(s));
  return out;
}

const std::string kAllDamaged =
    "request=13 release=13 query=13 post=13 reset=13 resetcount=0 querypost=13 postcount=0 "
    "wait=13 semrequest=13 semclear=13 ";

// Makes the three (the mutex claimed, the 16-bit semaphore set), says
// "ready", then, once the file args[1] exists, says what every operation
// gives, and ends normally, closing all.
TORVISK_TEST_CHILD(hold_three_then_report) {
  platform::SetSemDirectoryForTesting(args.at(0));
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  if (DosCreateMutexSem(kMutex, &m, DC_SEM_SHARED, 1) != NO_ERROR) return 1;
  if (DosCreateEventSem(kEvent, &e, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
  if (DosCreateSem(CSEM_PUBLIC, &s, kSem16) != NO_ERROR) return 3;
  if (DosSemRequest(s, 0) != NO_ERROR) return 4;
  printf("ready\n");
  fflush(stdout);
  for (int i = 0; i < 2000 && access(args.at(1).c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  printf("%s\n", EveryOperation(m, e, s).c_str());
  fflush(stdout);
  DosCloseMutexSem(m);
  DosCloseEventSem(e);
  DosCloseSem(s);
  // As the module's end does.
  platform::local::internal::SemWithdrawLiveness();
  return 0;
}

// A process that maps none of it: opens and creates of the three names.
TORVISK_TEST_CHILD(open_and_create_three) {
  platform::SetSemDirectoryForTesting(args.at(0));
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  printf("open=%u,%u,%u create=%u,%u,%u\n", DosOpenMutexSem(kMutex, &m), DosOpenEventSem(kEvent, &e),
         DosOpenSem(&s, kSem16), DosCreateMutexSem(kMutex, &m, DC_SEM_SHARED, 0),
         DosCreateEventSem(kEvent, &e, DC_SEM_SHARED, 0), DosCreateSem(CSEM_PUBLIC, &s, kSem16));
  platform::local::internal::SemWithdrawLiveness();
  return 0;
}

struct Damage {
  const char* what;
  std::function<void(int fd)> apply;
};

void Truncate(int fd, off_t size) { ASSERT_EQ(ftruncate(fd, size), 0); }
void Scribble(int fd, off_t at, size_t bytes) {
  std::vector<unsigned char> junk(bytes, 0x5A);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), at), static_cast<ssize_t>(bytes));
}

void TouchGo(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

const off_t kChunk = static_cast<off_t>(platform::local::internal::kSemChunkSize);

// The directory's files, but this live process's own liveness file.
std::set<std::string> FilesIn(const std::string& dir) {
  char own[40];
  snprintf(own, sizeof own, "inc-%016llx", static_cast<unsigned long long>(platform::SemIncarnation()));
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && own != std::string(e->d_name)) names.insert(e->d_name);
  closedir(d);
  return names;
}

const std::vector<Damage>& Damages();

// One case, in a process of its own (a damaged chunk stays mapped in each
// process that met it, so cases must not share one). args: the directory
// and the case's index. Its output is the gtest failures, if any.
void CheckDamage(const std::string& dir, const Damage& damage) {
  const std::string go = dir + ".go";
  ChildProcess holder = ChildProcess::Spawn("hold_three_then_report", {dir, go});
  ASSERT_TRUE(holder.WaitForLine("ready"));
  // This process has them open too, so it maps the chunk.
  HMTX m = 0;
  HEV e = 0;
  HSEM s = 0;
  ASSERT_EQ(DosOpenMutexSem(kMutex, &m), NO_ERROR);
  ASSERT_EQ(DosOpenEventSem(kEvent, &e), NO_ERROR);
  ASSERT_EQ(DosOpenSem(&s, kSem16), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(e), NO_ERROR);

  {
    int fd = open((dir + "/chunk-0000").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    damage.apply(fd);
    close(fd);
  }

  // A process that maps none of it finds the names in use, not free.
  ChildProcess fresh = ChildProcess::Spawn("open_and_create_three", {dir});
  std::string line;
  ASSERT_TRUE(fresh.ReadLine(&line));
  EXPECT_EQ(line, "open=13,13,13 create=13,13,13");
  EXPECT_EQ(fresh.WaitExit(), 0);

  // Both processes that have them open fail on every call.
  EXPECT_EQ(EveryOperation(m, e, s), kAllDamaged);
  TouchGo(go);
  ASSERT_TRUE(holder.ReadLine(&line));
  EXPECT_EQ(line, kAllDamaged);

  // The names are live: reported so, and kept by clean.
  std::vector<platform::SemReport> all;
  ASSERT_EQ(platform::ReportSemaphores(&all), NO_ERROR);
  ASSERT_EQ(all.size(), 3u);
  for (const auto& one : all) {
    EXPECT_TRUE(one.damaged) << one.canonical;
    EXPECT_GE(one.openCount, 1) << one.canonical;
  }
  std::vector<std::string> removed;
  ASSERT_EQ(platform::CleanStaleSemaphores(&removed), NO_ERROR);
  EXPECT_TRUE(removed.empty()) << removed.front();
  ASSERT_EQ(platform::ReportSemaphores(&all), NO_ERROR);
  EXPECT_EQ(all.size(), 3u);

  // Once everyone has closed them, nothing is left but the lock file, and
  // the names start afresh.
  EXPECT_EQ(holder.WaitExit(), 0);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
  EXPECT_EQ(DosCloseSem(s), NO_ERROR);
  EXPECT_EQ(FilesIn(dir), std::set<std::string>{"sem.lock"});
  ASSERT_EQ(DosCreateMutexSem(kMutex, &m, DC_SEM_SHARED, 0), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(FilesIn(dir), std::set<std::string>{"sem.lock"});
}

TORVISK_TEST_CHILD(check_damage) {
  platform::SetSemDirectoryForTesting(args.at(0));
  CheckDamage(args.at(0), Damages().at(std::stoul(args.at(1))));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

class DamagedChunk : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    // A path with a space, as any checkout may have.
    char tmpl[] = "/tmp/torvisk damage XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    parent_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + parent_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string parent_;
};

TEST_P(DamagedChunk, EveryCallOfEveryProcessFailsAndNothingStartsAfresh) {
  ChildProcess run = ChildProcess::Spawn("check_damage", {parent_ + "/sem", std::to_string(GetParam())});
  std::string line, output;
  while (run.ReadLine(&line, 60000)) output += line + "\n";
  EXPECT_EQ(run.WaitExit(), 0) << output;
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages{

      Damage{"TruncatedToNothing", [](int fd) { Truncate(fd, 0); }},
      Damage{"CutBelowItsSlots",
             [](int fd) { Truncate(fd, platform::local::internal::kSemChunkHeaderSize); }},
      // The slots in use survive; the size alone says it was cut.
      Damage{"CutShortSlotsInUseKept", [](int fd) { Truncate(fd, kChunk - 4096); }},
      Damage{"TruncatedAndGrownAgain",
             [](int fd) {
               Truncate(fd, 0);
               Truncate(fd, kChunk);
             }},
      Damage{"HeaderOverwritten", [](int fd) { Scribble(fd, 0, 64); }},
      // The seal intact, the layout words beside it not.
      Damage{"LayoutWordsOverwritten", [](int fd) { Scribble(fd, 8, 8); }}};
  return damages;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedChunk, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Damages().at(info.param).what);
                         });

}  // namespace
}  // namespace torvisk::test
