// SPDX-License-Identifier: MIT
// Nothing left behind: free slots are reused before a chunk is added, a
// chunk goes with its last semaphore, and what killed processes leave is
// swept within the stated bound by later creates of a process that never
// mapped their chunks. (That scripts ending normally leave only the lock
// file is tested through regina.) Each test in a directory of its own, with real processes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/semaphores.h"

namespace torvisk::test {
namespace {

std::string Name(const std::string& prefix, int who, int i) {
  return prefix + "RECLAIM\\P" + std::to_string(who) + "\\N" + std::to_string(i);
}

// args: directory, who, how many, then "exit" (end normally without
// closing anything) or "stay" (wait to be killed). Makes mutexes (every
// other one claimed) and events (posted), and a few 16-bit semaphores.
TORVISK_TEST_CHILD(make_names) {
  platform::SetSemDirectoryForTesting(args.at(0));
  int who = std::stoi(args.at(1)), count = std::stoi(args.at(2));
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      HMTX m = 0;
      if (DosCreateMutexSem(Name("\\SEM32\\M", who, i).c_str(), &m, DC_SEM_SHARED, i % 4 == 0) != NO_ERROR)
        return 1;
    } else if (i % 25 == 1) {
      HSEM s = 0;
      if (DosCreateSem(CSEM_PUBLIC, &s, Name("\\SEM\\S", who, i).c_str()) != NO_ERROR) return 2;
      if (DosSemRequest(s, 0) != NO_ERROR) return 3;
    } else {
      HEV e = 0;
      if (DosCreateEventSem(Name("\\SEM32\\E", who, i).c_str(), &e, DC_SEM_SHARED, 1) != NO_ERROR)
        return 4;
    }
  }
  printf("ready\n");
  fflush(stdout);
  if (args.at(3) == "exit") return 0;
  pause();
  return 0;
}

struct Files {
  int chunks = 0, names = 0, others = 0;
  std::vector<std::string> otherNames;
};

Files Count(const std::string& dir) {
  Files f;
  DIR* d = opendir(dir.c_str());
  if (!d) return f;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n == "sem.lock") continue;
    if (n.compare(0, 6, "chunk-") == 0)
      ++f.chunks;
    else if (platform::local::internal::IsSemFileName(n.c_str()))
      ++f.names;
    else {
      ++f.others;
      f.otherNames.push_back(n);
    }
  }
  closedir(d);
  return f;
}

platform::SemUsage Usage() {
  platform::SemUsage usage;
  EXPECT_EQ(platform::ReportSemUsage(&usage), NO_ERROR);
  return usage;
}

class Reclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/torvisk reclaim XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    parent_ = tmpl;
    dir_ = parent_ + "/sem";
    platform::SetSemDirectoryForTesting(dir_);
  }
  void TearDown() override {
    platform::SetSemDirectoryForTesting("");
    std::string cmd = "rm -rf '" + parent_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string parent_, dir_;
};

TEST_F(Reclaim, FreeSlotsAreReusedBeforeAChunkIsAddedAndChunksGoWithTheirLastSlot) {
  const int perChunk = static_cast<int>(platform::local::internal::kSemSlotsPerChunk);
  std::vector<HEV> events;
  auto create = [&](int i) {
    HEV e = 0;
    ASSERT_EQ(DosCreateEventSem(Name("\\SEM32\\R", 0, i).c_str(), &e, DC_SEM_SHARED, 0), NO_ERROR);
    events.push_back(e);
  };
  for (int i = 0; i < 2 * perChunk; ++i) create(i);
  EXPECT_EQ(Count(dir_).chunks, 2);
  // Half of each chunk freed, then as many made again: no third chunk.
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(DosCloseEventSem(events[i]), NO_ERROR);
    events[i] = 0;
  }
  for (int i = 0; i < perChunk; ++i) create(2 * perChunk + i);
  EXPECT_EQ(Count(dir_).chunks, 2);
  EXPECT_EQ(Usage().usedSlots, static_cast<uint32_t>(2 * perChunk));
  // The closes that empty a chunk remove its file.
  for (HEV e : events) {
    if (e) {
      EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
    }
  }
  Files left = Count(dir_);
  EXPECT_EQ(left.chunks, 0);
  EXPECT_EQ(left.names, 0);
}

// args: directory, creates at most. Creates and closes one name until no
// slot is left stale and no name file but its own remains; says how many
// creates that took, and the most chunk files seen meanwhile.
TORVISK_TEST_CHILD(sweep_by_creating) {
  platform::SetSemDirectoryForTesting(args.at(0));
  int most = std::stoi(args.at(1)), creates = 0, peakChunks = 0;
  for (; creates < most; ++creates) {
    platform::SemUsage usage;
    if (platform::ReportSemUsage(&usage) != NO_ERROR) return 1;
    Files f = Count(args.at(0));
    if (f.chunks > peakChunks) peakChunks = f.chunks;
    if (usage.staleSlots == 0 && f.names == 0 && f.others == 0) break;
    HEV e = 0;
    if (DosCreateEventSem("\\SEM32\\RECLAIM\\SWEEPER", &e, DC_SEM_SHARED, 0) != NO_ERROR) return 2;
    if (DosCloseEventSem(e) != NO_ERROR) return 3;
  }
  printf("creates %d peak %d\n", creates, peakChunks);
  return 0;
}

TEST_F(Reclaim, WhatKilledProcessesLeaveGoesWithinTheBound) {
  // 200 processes with 50 names each, killed.
  const int processes = 200, names = 50;
  // All alive at once: the creates of later ones would sweep what the
  // earlier ones left.
  std::vector<ChildProcess> children;
  for (int who = 0; who < processes; who += 20) {
    for (int k = who; k < who + 20; ++k)
      children.push_back(
          ChildProcess::Spawn("make_names", {dir_, std::to_string(k), std::to_string(names), "stay"}));
    for (int k = who; k < who + 20; ++k) ASSERT_TRUE(children[k].WaitForLine("ready", 60000));
  }
  for (ChildProcess& child : children) {
    child.Kill(SIGKILL);
    child.WaitExit();
  }
  platform::SemUsage before = Usage();
  EXPECT_EQ(before.usedSlots, static_cast<uint32_t>(processes * names));
  EXPECT_EQ(before.staleSlots, before.usedSlots);
  const int chunks = Count(dir_).chunks;
  // Liveness is a lock in the chunk files, with no file of its own.
  EXPECT_EQ(Count(dir_).others, 0) << Count(dir_).otherNames.front();
  // As packed as the live peak needs, plus one.
  EXPECT_LE(chunks,
            processes * names / static_cast<int>(platform::local::internal::kSemSlotsPerChunk) + 2);

  // A process that never mapped any of their chunks sweeps them all by
  // its creates: within 16 per chunk file and one per chunk index (the
  // bound torvisk(7) states), and never needs a chunk more.
  ChildProcess sweeper = ChildProcess::Spawn("sweep_by_creating", {dir_, "1000"});
  std::string line;
  ASSERT_TRUE(sweeper.ReadLine(&line, 120000));
  EXPECT_EQ(sweeper.WaitExit(), 0);
  int creates = -1, peak = -1;
  ASSERT_EQ(sscanf(line.c_str(), "creates %d peak %d", &creates, &peak), 2) << line;
  EXPECT_LE(creates, 17 * chunks) << line;
  printf("swept %d chunks in %d creates\n", chunks, creates);
  EXPECT_LE(peak, chunks) << line;
  platform::SemUsage after = Usage();
  EXPECT_EQ(after.staleSlots, 0u);
  EXPECT_EQ(after.usedSlots, 0u);
  Files left = Count(dir_);
  EXPECT_EQ(left.names, 0);
  EXPECT_EQ(left.chunks, 0);
  // Their liveness files too (every fourth name was a claimed mutex).
  EXPECT_EQ(left.others, 0) << left.otherNames.front();
}

}  // namespace
}  // namespace torvisk::test
