// SPDX-License-Identifier: MIT
// Clang's thread-safety analysis (-Wthread-safety): members say which
// mutex guards them, and the analysis checks every access holds it. Other
// compilers see plain code. std::mutex of libstdc++ carries no annotations,
// so guarded state uses these two instead of std::mutex and
// std::lock_guard.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TORVISK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TORVISK_THREAD_ANNOTATION(x)
#endif

#define TORVISK_CAPABILITY(name) TORVISK_THREAD_ANNOTATION(capability(name))
#define TORVISK_SCOPED_CAPABILITY TORVISK_THREAD_ANNOTATION(scoped_lockable)
#define TORVISK_GUARDED_BY(m) TORVISK_THREAD_ANNOTATION(guarded_by(m))
#define TORVISK_REQUIRES(...) TORVISK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TORVISK_ACQUIRE(...) TORVISK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TORVISK_RELEASE(...) TORVISK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TORVISK_EXCLUDES(...) TORVISK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// For the few places no other thread can be (a forked child before it runs
// anything else).
#define TORVISK_NO_THREAD_SAFETY_ANALYSIS TORVISK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace torvisk::platform {

class TORVISK_CAPABILITY("mutex") Mutex {
 public:
  void lock() TORVISK_ACQUIRE() { mutex_.lock(); }
  void unlock() TORVISK_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class TORVISK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TORVISK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() TORVISK_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace torvisk::platform
