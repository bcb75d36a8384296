// SPDX-License-Identifier: MIT
// Semaphore handles: small non-zero numbers, per kind, never reused while
// open, invalid once closed, in every thread.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"

namespace torvisk::test {
namespace {

// Exercises the handle numbers that create calls give out, on unnamed semaphores. One thread tests
// uniqueness and the refusal of a handle by calls for another kind, then two threads take turns
// through an atomic step counter, and at last eight run freely. Worker threads only store or count
// results, and the main thread checks them after the join.
TEST(SemHandles, NumbersAreDistinctAndNotReusedWhileOpen) {
  std::vector<HMTX> open;
  std::set<uint32_t> seen;
  for (int i = 0; i < 100; ++i) {
    HMTX h = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &h, 0, 0), NO_ERROR);
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(seen.insert(h).second) << h;
    // Odd rounds keep their handle, even rounds close it at once. The set remembers closed numbers
    // too, so a number given out twice within these 100 creates fails even if it was free again.
    if (i % 2) {
      open.push_back(h);
    } else {
      ASSERT_EQ(DosCloseMutexSem(h), NO_ERROR);
      EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_INVALID_HANDLE);
    }
  }
  for (HMTX h : open) EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
}

TEST(SemHandles, KindsDoNotMix) {
  HMTX m = 0;
  HEV e = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 0), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, 0), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(m), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseEventSem(m), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRequestMutexSem(e, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosSemRequest(e, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseSem(m), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRequestMutexSem(0, 0), ERROR_INVALID_HANDLE);
  // These closes succeed only if the refused calls of the wrong kind above left both semaphores
  // open.
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

TEST(SemHandles, AHandleClosedInOneThreadIsInvalidInAnother) {
  HEV e = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, 0, 0), NO_ERROR);
  std::atomic<int> step{0};
  // Both start at the opposite of what is expected, so a result never stored fails the test.
  uint32_t before = 1, after = 0;
  std::thread user([&] {
    before = DosPostEventSem(e);  // this thread now knows the handle
    step = 1;
    while (step != 2) std::this_thread::yield();
    after = DosPostEventSem(e);
  });
  while (step != 1) std::this_thread::yield();
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
  step = 2;
  user.join();
  EXPECT_EQ(before, NO_ERROR);
  EXPECT_EQ(after, ERROR_INVALID_HANDLE);
}

TEST(SemHandles, ThreadsCreatingAndClosingAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        HEV e = 0;
        if (DosCreateEventSem(nullptr, &e, DCE_POSTONE, 0) != NO_ERROR) ++failures;
        if (DosPostEventSem(e) != NO_ERROR) ++failures;
        if (DosWaitEventSem(e, 0) != NO_ERROR) ++failures;
        if (DosCloseEventSem(e) != NO_ERROR) ++failures;
        // Seven other threads may be creating events right now; a number passed straight on to one
        // of them would make this post succeed.
        if (DosPostEventSem(e) != ERROR_INVALID_HANDLE) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace torvisk::test
