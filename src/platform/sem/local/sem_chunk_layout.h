// SPDX-License-Identifier: MIT
// The layout of a chunk file: a header page, then fixed slots, each the
// shared state of one named semaphore. Every process of the user maps the
// chunks it uses, so one descriptor and one mapping serve hundreds of
// semaphores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sem/sem_process.h"

namespace torvisk::platform::local::internal {

constexpr uint32_t kSemChunkMagic = 0x54564348;  // "TVCH"
constexpr uint16_t kSemChunkVersion = 5;
constexpr uint32_t kSemSlotsPerChunk = 512;
constexpr size_t kSemSlotSize = 128;
constexpr size_t kSemChunkHeaderSize = 4096;
constexpr size_t kSemChunkSize = kSemChunkHeaderSize + kSemSlotsPerChunk * kSemSlotSize;
// Per user: up to 2 097 152 named semaphores.
constexpr uint32_t kMaxSemChunks = 4096;

struct SemChunkHeader {
  // Chosen at random, never 0, when the file is made, and never changed:
  // each process remembers it and compares it on every operation. A file
  // truncated (and grown again), overwritten from the start or shrunk
  // under the mapping (whose pages then read as zero) no longer shows it.
  std::atomic<uint64_t> seal;
  uint32_t magic;
  uint16_t version;
  uint16_t reserved;
  uint32_t index;
  uint32_t usedCount;
  // Bit set: the slot is given to a name. Changed only under the user's
  // namespace lock.
  uint64_t used[kSemSlotsPerChunk / 64];
};
static_assert(sizeof(SemChunkHeader) <= kSemChunkHeaderSize, "chunk header too large");

// The head of every slot; the kind's state follows it.
struct SemSlotHeader {
  std::atomic<uint32_t> generation;  // moves on each time the slot is freed
  uint16_t kind;
  uint16_t reserved;
  uint64_t nameHash;
};
constexpr size_t kSemSlotStateOffset = 16;
constexpr size_t kSemSlotStateSize = kSemSlotSize - kSemSlotStateOffset;
static_assert(sizeof(SemSlotHeader) <= kSemSlotStateOffset, "slot header overlaps the state");

// What a process holding a slot compares on each operation: the chunk's
// seal as it was when the process mapped the chunk.
struct SemSeal {
  const std::atomic<uint64_t>* word;
  uint64_t expected;
  bool broken() const { return word->load(std::memory_order_relaxed) != expected; }
  // The seal of state in the process's own memory: never broken.
  static SemSeal Private() {
    static const std::atomic<uint64_t> never{1};
    return SemSeal{&never, 1};
  }
};

inline size_t SemSlotOffset(uint32_t slot) { return kSemChunkHeaderSize + slot * kSemSlotSize; }

// A process that holds a slot of a chunk also holds, through the same open
// description, an exclusive lock on the byte of the file named by its
// incarnation (even, at least kSemMinIncarnation, so the byte lies past
// every slot and no two processes share one): whoever maps the chunk sees
// through its own descriptor whether the process that a lock word there
// names still lives, whatever has become of the file's path. Slot locks are probed
// below kSemChunkSize only, so these never count as a hold.
static_assert(kSemMinIncarnation / 2 >= kSemChunkSize, "liveness bytes overlap the slots");
inline int64_t SemLivenessByte(uint64_t incarnation) {
  return static_cast<int64_t>(incarnation >> 1);
}

}  // namespace torvisk::platform::local::internal
