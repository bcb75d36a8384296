// The process's semaphore handles: small non-zero numbers, each naming one
// semaphore object of one kind. A number is not given out again while it is
// open, and not soon after (numbers run on), so a closed handle reads as
// invalid rather than as somebody else's semaphore.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace torvisk::platform {

enum class SemHandleKind { kMutex, kEvent, kSystem16 };

class SemHandleTable {
 public:
  // 0 when the table is full (no free number).
  uint32_t Insert(SemHandleKind kind, std::shared_ptr<void> object);
  // The object, or null for a number not open or of another kind.
  std::shared_ptr<void> Find(SemHandleKind kind, uint32_t handle) const;
  // Removes and hands back the object (null as Find). The caller drops it
  // outside the table's lock.
  std::shared_ptr<void> Remove(SemHandleKind kind, uint32_t handle);

  template <typename T>
  std::shared_ptr<T> FindAs(SemHandleKind kind, uint32_t handle) const {
    return std::static_pointer_cast<T>(Find(kind, handle));
  }

 private:
  struct Entry {
    SemHandleKind kind;
    std::shared_ptr<void> object;
  };
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;
  uint32_t next_ = 1;
};

// The one table of the process.
SemHandleTable& SemHandles();

}  // namespace torvisk::platform
