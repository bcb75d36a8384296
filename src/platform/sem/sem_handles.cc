// SPDX-License-Identifier: MIT
#include "platform/sem/sem_handles.h"

#include <new>

#include "platform/sem/sem_process.h"

namespace torvisk::platform {

__thread internal::SemLastHandle internal::t_semLastHandle = {0, SemKind::kMutex, 0, nullptr};
std::atomic<uint64_t> internal::g_semHandleCloses{0};

namespace {

// The objects this thread looked up last. An entry is good while no handle
// has been closed since it was filled.
struct CachedHandle {
  uint32_t handle = 0;
  SemKind kind = SemKind::kMutex;
  uint64_t closes = 0;
  std::shared_ptr<SemObject> object;
};
constexpr int kCacheSize = 4;

struct ThreadCache {
  CachedHandle entries[kCacheSize];
  int nextVictim = 0;
};

// The cache lives on the heap behind a plain thread-local pointer, and a
// thread-exit destructor frees it. Handles may still be used after that
// (module end runs after the main thread's thread-local destructors): then
// a new cache is made and kept until the process ends; closing clears it.
thread_local ThreadCache* t_cache = nullptr;
thread_local bool t_cacheReaped = false;

void ForgetLastUsed();

struct CacheReaper {
  ~CacheReaper() {
    ForgetLastUsed();
    delete t_cache;
    t_cache = nullptr;
    t_cacheReaped = true;
  }
};

ThreadCache* Cache() {
  if (!t_cache) {
    t_cache = new (std::nothrow) ThreadCache;
    if (t_cache && !t_cacheReaped) {
      static thread_local CacheReaper reaper;
      (void)reaper;
    }
  }
  return t_cache;
}

void ForgetLastUsed() { internal::t_semLastHandle.handle = 0; }

// A forked child's table lives here, made without an allocation; a child
// of the child makes its own over it, which abandons the old one's
// entries just the same.
alignas(SemHandleTable) unsigned char g_childTable[sizeof(SemHandleTable)];

// In a forked child: a new table, and this thread's cache of the parent's
// objects dropped without letting go of them.
void ForgetParentHandles() {
  SemHandleTable*& table = SemHandleTablePointer();
  uint32_t next = table->nextNumber();
  internal::g_semHandleCloses.fetch_add(1, std::memory_order_acq_rel);
  table = new (g_childTable) SemHandleTable(next);
  internal::t_semLastHandle.handle = 0;
  t_cache = nullptr;
}
struct HandlesForkPart {
  HandlesForkPart() { SemOnForkedChild(ForgetParentHandles); }
} g_handlesForkPart;

}  // namespace

uint32_t SemHandleTable::Insert(SemKind kind, std::shared_ptr<SemObject> object) {
  MutexLock lock(mutex_);
  // Numbers run on from the last one given; the first free one after a
  // wrap is taken.
  for (uint64_t tries = 0; tries < 0xFFFFFFFFull; ++tries) {
    uint32_t handle = next_++;
    if (next_ == 0) next_ = 1;
    if (handle == 0) continue;
    if (entries_.count(handle)) continue;
    try {
      entries_.emplace(handle, Entry{kind, std::move(object)});
    } catch (...) {
      return 0;  // out of memory
    }
    return handle;
  }
  return 0;
}

std::shared_ptr<SemObject> SemHandleTable::FindLocked(SemKind kind, uint32_t handle) {
  MutexLock lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

SemObject* SemHandleTable::FindSlow(SemKind kind, uint32_t handle, uint64_t closes) {
  if (handle == 0) return nullptr;
  ThreadCache* cachePointer = Cache();
  if (!cachePointer) return nullptr;  // out of memory
  ThreadCache& cache = *cachePointer;
  for (CachedHandle& e : cache.entries)
    if (e.handle == handle && e.kind == kind && e.closes == closes && e.object) {
      internal::t_semLastHandle = {handle, kind, closes, e.object.get()};
      return e.object.get();
    }
  // Entries from before a close may name closed handles: let them go
  // (their objects may end here, which takes no lock of the table's).
  internal::t_semLastHandle.handle = 0;
  for (CachedHandle& e : cache.entries)
    if (e.closes != closes) e = CachedHandle();
  std::shared_ptr<SemObject> object = FindLocked(kind, handle);
  if (!object) return nullptr;
  CachedHandle& slot = cache.entries[cache.nextVictim];
  cache.nextVictim = (cache.nextVictim + 1) % kCacheSize;
  std::shared_ptr<SemObject> evicted = std::move(slot.object);
  slot.handle = handle;
  slot.kind = kind;
  slot.closes = closes;
  slot.object = std::move(object);
  internal::t_semLastHandle = {handle, kind, closes, slot.object.get()};
  return slot.object.get();
}

SemObject* SemFindInTable(SemKind kind, uint32_t handle, uint64_t closes) {
  return SemHandles().FindSlow(kind, handle, closes);
}

bool SemHandleTable::Remove(SemKind kind, uint32_t handle) {
  std::shared_ptr<SemObject> removed;
  {
    MutexLock lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.kind != kind) return false;
    removed = std::move(it->second.object);
    entries_.erase(it);
    internal::g_semHandleCloses.fetch_add(1, std::memory_order_acq_rel);
  }
  // This thread lets go at once; other threads at their next lookup.
  internal::t_semLastHandle.handle = 0;
  if (ThreadCache* cache = Cache())
    for (CachedHandle& e : cache->entries) e = CachedHandle();
  return true;
}

}  // namespace torvisk::platform
