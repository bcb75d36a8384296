// SPDX-License-Identifier: MIT
// The script's mutex objects over the real system services: per-thread
// ownership of 32-bit mutexes, per-object claims of 16-bit ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "sem/script_mutex16.h"
#include "sem/script_mutex32.h"

namespace torvisk {
namespace {

// Builds a fresh semaphore name for each call, such as \SEM32\TVOBJ4242_own0, so that tests and
// parallel runs do not meet in the same system object. The tests open one or two script objects on
// such a name and compare what the calling thread sees with what OnOtherThread reports. Timeouts
// of 0 make a busy mutex answer at once instead of blocking the test.
std::string Name(const char* prefix, const char* what) {
  static int counter = 0;
  return std::string(prefix) + "TVOBJ" + std::to_string(getpid()) + "_" + what +
         std::to_string(counter++);
}

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  // The lambda writes this local by reference, which is sound because join returns only after the
  // thread has finished. Each call uses a new thread, so nothing is owned from an earlier call.
  decltype(fn()) result{};
  std::thread([&] { result = fn(); }).join();
  return result;
}

TEST(ScriptMutex32, OwnerRequestsAgainAndOneReleaseFreesIt) {
  std::string name = Name("\\SEM32\\", "own");
  ScriptMutex32 mutex;
  ASSERT_EQ(mutex.createOrOpen(name.c_str()), 0);
  EXPECT_STREQ(mutex.name(), name.c_str());
  EXPECT_FALSE(mutex.isClaimed());
  ASSERT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_TRUE(mutex.isClaimed());
  // A second request by the owner succeeds without adding a level: the single release below is
  // enough to free the mutex.
  EXPECT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_FALSE(OnOtherThread([&] { return mutex.isClaimed(); }));
  EXPECT_EQ(OnOtherThread([&] { return mutex.request(0); }), ERROR_TIMEOUT);
  EXPECT_TRUE(mutex.release());
  EXPECT_FALSE(mutex.isClaimed());
  // Request and release sit in one lambda because ownership belongs to the thread, and this thread
  // is gone when the helper returns.
  EXPECT_EQ(OnOtherThread([&] {
              uint32_t rc = mutex.request(0);
              mutex.release();
              return rc;
            }),
            NO_ERROR);
}

TEST(ScriptMutex32, ReleaseByAThreadThatDoesNotOwnItChangesNothing) {
  ScriptMutex32 mutex;
  ASSERT_EQ(mutex.createOrOpen(Name("\\SEM32\\", "foreign").c_str()), 0);
  ASSERT_EQ(mutex.request(0), NO_ERROR);
  // The result is true although nothing was released, so a caller cannot take it as proof of
  // ownership; the owner's claim is unchanged on the next line.
  EXPECT_TRUE(OnOtherThread([&] { return mutex.release(); }));
  EXPECT_TRUE(mutex.isClaimed());
  EXPECT_TRUE(mutex.release());
}

TEST(ScriptMutex32, CloseReleasesWhatTheThreadOwns) {
  std::string name = Name("\\SEM32\\", "close");
  ScriptMutex32 mutex, other;
  ASSERT_EQ(mutex.createOrOpen(name.c_str()), 0);
  ASSERT_EQ(other.createOrOpen(name.c_str()), 0) << "a second open of the same name";
  ASSERT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_TRUE(mutex.close());
  EXPECT_FALSE(mutex.isOpen());
  EXPECT_STREQ(mutex.name(), name.c_str()) << "the name stays until destruction";
  // Asked from another thread on purpose: the thread that made the first claim might be granted a
  // repeated request even if close had left the mutex owned.
  EXPECT_EQ(OnOtherThread([&] {
              uint32_t rc = other.request(0);
              other.release();
              return rc;
            }),
            NO_ERROR);
  EXPECT_TRUE(mutex.close()) << "closing a closed object";
}

TEST(ScriptMutex32, RefusalsChangeNothing) {
  ScriptMutex32 mutex;
  // A valid 16-bit name, refused here because the object accepts the 32-bit form alone.
  EXPECT_EQ(mutex.createOrOpen("\\SEM\\X"), kRefused);
  EXPECT_EQ(mutex.createOrOpen(nullptr), kRefused);
  EXPECT_FALSE(mutex.isOpen());
  std::string name = Name("/SEM32/", "refuse");
  ASSERT_EQ(mutex.createOrOpen(name.c_str()), 0);
  std::string other = Name("\\SEM32\\", "other");
  // An object that is already open refuses a second name and keeps the first, so it never loses
  // track of the semaphore it holds.
  EXPECT_EQ(mutex.createOrOpen(other.c_str()), kRefused);
  EXPECT_STREQ(mutex.name(), name.c_str());
}

TEST(ScriptMutex16, ClaimBelongsToTheObject) {
  std::string name = Name("\\SEM\\", "claim");
  // Two objects on one name stand for two claimants. Unlike the 32-bit class, the claim is
  // recorded in the object, so the thread that asks makes no difference.
  ScriptMutex16 mutex, other;
  ASSERT_EQ(mutex.createOrOpen(name.c_str()), 0);
  ASSERT_EQ(other.createOrOpen(name.c_str()), 0);
  ASSERT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_TRUE(OnOtherThread([&] { return mutex.isClaimed(); })) << "shared by every thread";
  EXPECT_TRUE(mutex.release());
  EXPECT_FALSE(mutex.isClaimed());
  // One release after two requests cleared it: another object can have it.
  EXPECT_EQ(other.request(0), NO_ERROR);
  EXPECT_TRUE(other.release());
  EXPECT_TRUE(mutex.release()) << "release when not claimed";
}

TEST(ScriptMutex16, CloseClearsAClaim) {
  std::string name = Name("/sem/", "close");
  ScriptMutex16 mutex, other;
  ASSERT_EQ(mutex.createOrOpen(name.c_str()), 0);
  ASSERT_EQ(other.createOrOpen(name.c_str()), 0);
  ASSERT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_TRUE(mutex.close());
  EXPECT_FALSE(mutex.isClaimed());
  // Succeeds only if close really cleared the semaphore; otherwise the zero timeout would give an
  // error here.
  EXPECT_EQ(other.request(0), NO_ERROR);
  EXPECT_TRUE(other.release());
  EXPECT_EQ(ScriptMutex16().createOrOpen("\\SEM32\\X"), kRefused);
}

// One object shared by the threads of a process excludes each from the
// others: a read, a yield and a write under it lose no update.
TEST(ScriptMutex32, ExcludesTheOtherThreadsOfTheProcess) {
  ScriptMutex32 mutex;
  ASSERT_EQ(mutex.createOrOpen(Name("\\SEM32\\", "threads").c_str()), 0);
  // A plain int without atomics: the mutex is the sole protection, so a failure of exclusion shows
  // up as a lost update.
  int counter = 0;
  std::thread workers[4];
  for (std::thread& w : workers)
    w = std::thread([&] {
      for (int i = 0; i < 200; ++i) {
        // An ASSERT inside the lambda leaves that worker only. The others go on, and the final
        // count then falls short of 800.
        ASSERT_EQ(mutex.request(SEM_INDEFINITE_WAIT), NO_ERROR);
        int seen = counter;
        // Yielding between the read and the write invites another thread in. Without exclusion
        // both could read 5 and both write 6, losing one increment.
        std::this_thread::yield();
        counter = seen + 1;
        ASSERT_TRUE(mutex.release());
      }
    });
  // The joins must come before the counter is read, both to have the final value and to avoid a
  // data race.
  for (std::thread& w : workers) w.join();
  // Four workers with 200 increments each.
  EXPECT_EQ(counter, 800);
  EXPECT_FALSE(mutex.isClaimed()) << "every claim was released";
  EXPECT_EQ(mutex.request(0), NO_ERROR);
  EXPECT_TRUE(mutex.release());
}

}  // namespace
}  // namespace torvisk
