// SPDX-License-Identifier: MIT
// The priority table, both ways, and on real threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "other_user.h"
#include "platform/process/priority_map.h"

namespace torvisk::platform {
namespace {

// A priority is the class in the high byte and the level in the low one. For each to read back as
// itself, no two pairs may share a schedule.
TEST(PriorityMap, EveryClassAndLevelReadsBack) {
  for (uint32_t cls = PRTYC_IDLETIME; cls <= PRTYC_FOREGROUNDSERVER; ++cls)
    for (uint32_t level = 0; level <= PRTY_MAXLEVEL; ++level)
      EXPECT_EQ(PriorityOfSchedule(ScheduleForPriority(cls, level)), cls << 8 | level)
          << cls << " " << level;
}

TEST(PriorityMap, TableEntries) {
  struct Case {
    uint32_t cls, level;
    int policy, nice, rt;
  };
  // The nice value is 19 minus the level, so level 19 gives 0 and level 31 gives -12; the idle and
  // regular classes differ only in policy. The real-time classes take adjoining ranges, 1 + level
  // (1 to 32) and 33 + level (33 to 64).
  const Case cases[] = {
      {PRTYC_IDLETIME, 0, SCHED_IDLE, 19, 0},   {PRTYC_IDLETIME, 31, SCHED_IDLE, -12, 0},
      {PRTYC_REGULAR, 0, SCHED_OTHER, 19, 0},   {PRTYC_REGULAR, 19, SCHED_OTHER, 0, 0},
      {PRTYC_REGULAR, 31, SCHED_OTHER, -12, 0}, {PRTYC_FOREGROUNDSERVER, 0, SCHED_RR, 0, 1},
      {PRTYC_FOREGROUNDSERVER, 31, SCHED_RR, 0, 32}, {PRTYC_TIMECRITICAL, 0, SCHED_FIFO, 0, 33},
      {PRTYC_TIMECRITICAL, 31, SCHED_FIFO, 0, 64},
  };
  for (const Case& c : cases) {
    ThreadSchedule s = ScheduleForPriority(c.cls, c.level);
    EXPECT_EQ(s.policy, c.policy) << c.cls << " " << c.level;
    EXPECT_EQ(s.nice, c.nice) << c.cls << " " << c.level;
    EXPECT_EQ(s.rtPriority, c.rt) << c.cls << " " << c.level;
  }
  // Levels beyond the top are cut to it.
  EXPECT_EQ(ScheduleForPriority(PRTYC_REGULAR, 40).nice, -12);
}

TEST(PriorityMap, ForeignStatesReadAsTheNearestEntry) {
  struct Case {
    ThreadSchedule s;
    uint32_t priority;
  };
  // Values outside the table are cut to its ends: nice -20 would be level 39 and reads as 31,
  // SCHED_FIFO 10 lies below 33 and reads as level 0. SCHED_BATCH counts as regular, so nice 0 is
  // level 19.
  const Case cases[] = {
      {{SCHED_OTHER, -20, 0}, PRTYC_REGULAR << 8 | 31},
      {{SCHED_BATCH, 0, 0}, PRTYC_REGULAR << 8 | 19},
      {{SCHED_IDLE, -20, 0}, PRTYC_IDLETIME << 8 | 31},
      {{SCHED_FIFO, 0, 10}, PRTYC_TIMECRITICAL << 8 | 0},
      {{SCHED_FIFO, 0, 99}, PRTYC_TIMECRITICAL << 8 | 31},
      {{SCHED_RR, 0, 99}, PRTYC_FOREGROUNDSERVER << 8 | 31},
      {{6 /* SCHED_DEADLINE */, 0, 0}, PRTYC_TIMECRITICAL << 8 | 31},
  };
  for (const Case& c : cases) EXPECT_EQ(PriorityOfSchedule(c.s), c.priority) << c.s.policy;
}

// Applies each class to a real thread and reads it back from the kernel.
TEST(PriorityMap, AppliedToAThreadReadsBack) {
  TORVISK_REQUIRE_ROOT("raises priorities, real-time ones too");
  uint32_t seen[4] = {};
  std::thread worker([&] {
    // Taken inside the worker, so that only this short-lived thread changes priority and not the
    // one running the tests.
    const pid_t tid = gettid();
    const uint32_t wanted[4] = {PRTYC_IDLETIME << 8 | 3, PRTYC_FOREGROUNDSERVER << 8 | 7,
                                PRTYC_TIMECRITICAL << 8 | 2, PRTYC_REGULAR << 8 | 25};
    // A failed ASSERT leaves only the lambda; the entries of seen not reached stay 0 and fail the
    // checks after the join.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(ApplyThreadSchedule(tid, ScheduleForPriority(wanted[i] >> 8, wanted[i] & 0xFF)),
                NO_ERROR);
      seen[i] = QueryThreadPriority(0);
    }
    // The last entry applied is still in force: regular, level 25, so 19 - 25 = -6.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), -6);
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
  });
  worker.join();
  EXPECT_EQ(seen[0], PRTYC_IDLETIME << 8 | 3);
  EXPECT_EQ(seen[1], PRTYC_FOREGROUNDSERVER << 8 | 7);
  EXPECT_EQ(seen[2], PRTYC_TIMECRITICAL << 8 | 2);
  EXPECT_EQ(seen[3], PRTYC_REGULAR << 8 | 25);
}

TEST(PriorityMap, GoneThreadIsReported) {
  // Still positive as a pid_t but far above the highest thread id Linux gives out, so no thread
  // can have it.
  EXPECT_EQ(ApplyThreadSchedule(0x7FFFFFF0, ScheduleForPriority(PRTYC_REGULAR, 10)),
            ERROR_INVALID_THREADID);
}

}  // namespace
}  // namespace torvisk::platform
