// SPDX-License-Identifier: MIT
#include "platform/dde/shared_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Keeps a table of private anonymous mappings, keyed by start address, with the size, flags and
// receivers of each. The Dos* functions check their arguments and then act on the table, while the
// last two functions answer questions about a block. One mutex guards the table, and an address
// without an entry gets an error, 0 or false and is never touched.
struct BlockRecord {
  size_t size;
  uint32_t flags;
  std::vector<PID> givenTo;
};

// Every live block, by address; the table owns the mappings.
class BlockTable {
 public:
  uint32_t Allocate(void** block, size_t size, uint32_t flags) {
    int protection = 0;
    if (flags & PAG_READ) protection |= PROT_READ;
    if (flags & PAG_WRITE) protection |= PROT_WRITE;
    void* p = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    std::lock_guard<std::mutex> lock(mutex_);
    // Records the size asked for, not the whole pages mapped: a 100-byte block reports 100.
    blocks_[p] = BlockRecord{size, flags, {}};
    *block = p;
    return NO_ERROR;
  }

  uint32_t Give(void* block, PID pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return ERROR_INVALID_ADDRESS;
    if (!(it->second.flags & OBJ_GIVEABLE)) return ERROR_ACCESS_DENIED;
    std::vector<PID>& given = it->second.givenTo;
    // Giving a block twice to one process leaves a single entry.
    if (std::find(given.begin(), given.end(), pid) == given.end()) given.push_back(pid);
    return NO_ERROR;
  }

  uint32_t Free(void* block) {
    size_t size = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = blocks_.find(block);
      if (it == blocks_.end()) return ERROR_INVALID_ADDRESS;
      size = it->second.size;
      // The entry goes before the mapping. Once unmapped, the address may be handed to an Allocate
      // on another thread, and erasing afterwards would remove that new block's entry. Of two
      // threads freeing the same block, only one finds it.
      blocks_.erase(it);
    }
    munmap(block, size);
    return NO_ERROR;
  }

  size_t Size(const void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches the start address only; a pointer into the middle of a block gives 0.
    auto it = blocks_.find(const_cast<void*>(block));
    return it == blocks_.end() ? 0 : it->second.size;
  }

  bool GivenTo(const void* block, PID pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(const_cast<void*>(block));
    if (it == blocks_.end()) return false;
    const std::vector<PID>& given = it->second.givenTo;
    return std::find(given.begin(), given.end(), pid) != given.end();
  }

 private:
  std::mutex mutex_;
  std::map<void*, BlockRecord> blocks_;
};

BlockTable& Blocks() {
  static BlockTable* table = new BlockTable;  // outlives every static user
  return *table;
}

constexpr uint32_t kAccessFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE;
constexpr uint32_t kAllocFlags = kAccessFlags | PAG_COMMIT | OBJ_GIVEABLE | OBJ_GETTABLE;

}  // namespace

uint32_t DosAllocSharedMem(void** block, const char* name, uint32_t size, uint32_t flags) {
  if (block == nullptr) return ERROR_INVALID_PARAMETER;
  *block = nullptr;
  if (name != nullptr) return ERROR_INVALID_NAME;
  // PAG_COMMIT alone (0x0010) is refused for lack of an access flag; with PAG_READ and
  // OBJ_GIVEABLE (0x0211) it passes.
  if (size == 0 || (flags & ~kAllocFlags) != 0 || (flags & kAccessFlags) == 0)
    return ERROR_INVALID_PARAMETER;
  return Blocks().Allocate(block, size, flags);
}

uint32_t DosGiveSharedMem(void* block, PID pid, uint32_t flags) {
  // Only access flags are taken here, so PAG_COMMIT is an error. They are checked but not
  // recorded.
  if ((flags & kAccessFlags) == 0 || (flags & ~kAccessFlags) != 0) return ERROR_INVALID_PARAMETER;
  if (pid == 0 || pid > 0x3FFFFFFFu) return ERROR_INVALID_PROCID;
  return Blocks().Give(block, pid);
}

uint32_t DosFreeMem(void* block) { return Blocks().Free(block); }

namespace torvisk::dde {

size_t SharedBlockSize(const void* block) { return Blocks().Size(block); }
bool SharedBlockGivenTo(const void* block, PID pid) { return Blocks().GivenTo(block, pid); }

}  // namespace torvisk::dde
