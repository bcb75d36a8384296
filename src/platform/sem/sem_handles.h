// SPDX-License-Identifier: MIT
// The process's semaphore handles: small non-zero numbers, each naming one
// semaphore object of one kind. A number is not given out again while it is
// open, and not soon after (numbers run on), so a closed handle reads as
// invalid rather than as somebody else's semaphore.
//
// Lookups are on every request and release, so each thread keeps the few
// objects it used last, with a reference, and trusts them until any handle
// of the process is closed (a process-wide close count moves on). Until
// then its next lookup costs no lock and no atomic read-modify-write, and
// reads no more than the thread's last lookup and the close count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/sem/sem_names.h"
#include "platform/sem/sem_objects.h"
#include "platform/thread_annotations.h"

namespace torvisk::platform {

namespace internal {

// The entry this thread looked up last, without a reference of its own
// (the thread's cache entry that it copies holds one).
struct SemLastHandle {
  uint32_t handle;
  SemKind kind;
  uint64_t closes;
  SemObject* object;
};
// Plain data, so no thread-local wrapper call guards it.
extern __thread SemLastHandle t_semLastHandle;

// Moves on with every close of a handle of the process (and once in a
// forked child): a thread's remembered lookups are good while it stands
// where they were made. Outside the table, so that a lookup that hits
// needs neither the table nor its one-time construction.
extern std::atomic<uint64_t> g_semHandleCloses;

}  // namespace internal

class SemHandleTable {
 public:
  SemHandleTable() = default;
  // Numbers from `next` on.
  explicit SemHandleTable(uint32_t next) : next_(next) {}
  // Read in a forked child only, where no other thread runs.
  uint32_t nextNumber() const TORVISK_NO_THREAD_SAFETY_ANALYSIS { return next_; }

  // 0 when the table is full (no free number) or memory ran out.
  uint32_t Insert(std::shared_ptr<MutexSem> object) { return Insert(SemKind::kMutex, std::move(object)); }
  uint32_t Insert(std::shared_ptr<EventSem> object) { return Insert(SemKind::kEvent, std::move(object)); }
  uint32_t Insert(std::shared_ptr<SystemSem16> object) {
    return Insert(SemKind::kSystem16, std::move(object));
  }
  // Removes the handle; false when it was not open (or of another kind).
  // The object goes when the last reference does, outside the table's lock.
  bool Remove(SemKind kind, uint32_t handle);

 private:
  struct Entry {
    SemKind kind;
    std::shared_ptr<SemObject> object;
  };
  uint32_t Insert(SemKind kind, std::shared_ptr<SemObject> object);
  friend SemObject* SemFindInTable(SemKind kind, uint32_t handle, uint64_t closes);
  SemObject* FindSlow(SemKind kind, uint32_t handle, uint64_t closes);
  std::shared_ptr<SemObject> FindLocked(SemKind kind, uint32_t handle);

  Mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_ TORVISK_GUARDED_BY(mutex_);
  uint32_t next_ TORVISK_GUARDED_BY(mutex_) = 1;
};

// The one table of the process. Never destroyed: handles may be closed
// from other modules' static destructors after this one's would have run.
// A forked child gets a table of its own, empty: the handles it inherited
// are its parent's and give ERROR_INVALID_HANDLE there (the parent's
// objects are left as they are, unreachable, since destroying them would
// close what the parent holds). Its numbers go on from the parent's, so an
// inherited handle never names a semaphore the child opens.
inline SemHandleTable*& SemHandleTablePointer() {
  static SemHandleTable* table = new SemHandleTable;
  return table;
}
inline SemHandleTable& SemHandles() { return *SemHandleTablePointer(); }

// The table's part of SemFind, out of line.
SemObject* SemFindInTable(SemKind kind, uint32_t handle, uint64_t closes);

// The object, or null for a number not open or of another kind. The
// pointer stays valid until this thread's next call on the table: the
// thread's cache holds a reference to it. The thread's last lookup is
// tried first, without the table.
inline SemObject* SemFind(SemKind kind, uint32_t handle) {
  uint64_t closes = internal::g_semHandleCloses.load(std::memory_order_acquire);
  const internal::SemLastHandle& last = internal::t_semLastHandle;
  if (last.handle == handle && handle != 0 && last.kind == kind && last.closes == closes)
    return last.object;
  return SemFindInTable(kind, handle, closes);
}
// The thread's last lookup alone: the object, or null when it was another
// handle or is out of date (then ask SemFind).
inline SemObject* SemFindLast(SemKind kind, uint32_t handle) {
  const internal::SemLastHandle& last = internal::t_semLastHandle;
  if (last.handle == handle && handle != 0 && last.kind == kind &&
      last.closes == internal::g_semHandleCloses.load(std::memory_order_acquire))
    return last.object;
  return nullptr;
}
inline MutexSem* SemFindMutex(uint32_t handle) {
  return static_cast<MutexSem*>(SemFind(SemKind::kMutex, handle));
}
inline EventSem* SemFindEvent(uint32_t handle) {
  return static_cast<EventSem*>(SemFind(SemKind::kEvent, handle));
}
inline SystemSem16* SemFindSystem16(uint32_t handle) {
  return static_cast<SystemSem16*>(SemFind(SemKind::kSystem16, handle));
}

}  // namespace torvisk::platform
