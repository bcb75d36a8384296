// SPDX-License-Identifier: MIT
// The process's semaphore handles: small non-zero numbers, each naming one
// semaphore object of one kind. A number is not given out again while it is
// open, and not soon after (numbers run on), so a closed handle reads as
// invalid rather than as somebody else's semaphore.
//
// Lookups are on every request and release, so each thread keeps the few
// objects it used last, with a reference, and trusts them until any handle
// of the process is closed (a process-wide close count moves on). Until
// then its next lookup costs no lock and no atomic read-modify-write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace torvisk::platform {

// The cluster kinds are apart, so a lookup of a local handle never meets one.
enum class SemHandleKind { kMutex, kEvent, kSystem16, kClusterMutex, kClusterEvent, kClusterSystem16 };

// The entry this thread looked up last, without a reference of its own
// (the thread's cache entry that it copies holds one).
struct SemLastHandle {
  uint32_t handle;
  SemHandleKind kind;
  uint64_t closes;
  void* object;
};
extern thread_local SemLastHandle t_semLastHandle;

class SemHandleTable {
 public:
  // 0 when the table is full (no free number) or memory ran out.
  uint32_t Insert(SemHandleKind kind, std::shared_ptr<void> object);
  // The object, or null for a number not open or of another kind. The
  // pointer stays valid until this thread's next call on the table: the
  // thread's cache holds a reference to it.
  void* Find(SemHandleKind kind, uint32_t handle) {
    uint64_t closes = closes_.load(std::memory_order_acquire);
    const SemLastHandle& last = t_semLastHandle;
    if (last.handle == handle && handle != 0 && last.kind == kind && last.closes == closes)
      return last.object;
    return FindSlow(kind, handle, closes);
  }
  // Removes the handle; false when it was not open (or of another kind).
  // The object goes when the last reference does, outside the table's lock.
  bool Remove(SemHandleKind kind, uint32_t handle);

  template <typename T>
  T* FindAs(SemHandleKind kind, uint32_t handle) {
    return static_cast<T*>(Find(kind, handle));
  }

 private:
  struct Entry {
    SemHandleKind kind;
    std::shared_ptr<void> object;
  };
  void* FindSlow(SemHandleKind kind, uint32_t handle, uint64_t closes);
  std::shared_ptr<void> FindLocked(SemHandleKind kind, uint32_t handle);

  std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;
  uint32_t next_ = 1;
  std::atomic<uint64_t> closes_{0};
};

// The one table of the process. Never destroyed: handles may be closed
// from other modules' static destructors after this one's would have run.
inline SemHandleTable& SemHandles() {
  static SemHandleTable* table = new SemHandleTable;
  return *table;
}

}  // namespace torvisk::platform
