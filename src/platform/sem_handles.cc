#include "platform/sem_handles.h"

namespace torvisk::platform {

uint32_t SemHandleTable::Insert(SemHandleKind kind, std::shared_ptr<void> object) {
  std::lock_guard<std::mutex> lock(mutex_);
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

std::shared_ptr<void> SemHandleTable::Find(SemHandleKind kind, uint32_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

std::shared_ptr<void> SemHandleTable::Remove(SemHandleKind kind, uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.kind != kind) return nullptr;
  std::shared_ptr<void> object = std::move(it->second.object);
  entries_.erase(it);
  return object;
}

SemHandleTable& SemHandles() {
  // Never destroyed: handles may be closed from other modules' static
  // destructors after this file's would have run.
  static SemHandleTable* table = new SemHandleTable;
  return *table;
}

}  // namespace torvisk::platform
