// SPDX-License-Identifier: MIT
// The chunk files of the user's namespace as this process sees them: each
// one mapped at a fixed place in one reserved address range, with one
// descriptor through which the process holds a shared lock on the byte of
// every slot it has open.
//
// A slot's byte lock is its lifetime: a slot whose byte nobody locks is
// free to reuse, whatever its bits say (the holders may have been killed).
// Through the same description the process locks the byte its incarnation
// names: that is how peers mapping the chunk learn whether it lives.
// A process maps a chunk while it holds a slot there, and otherwise only
// for the work it does under the namespace lock, so a chunk nobody holds a
// slot of is mapped by nobody once the lock is free, and its file can go.
//
// A chunk file shrunk under a mapping would end the process with SIGBUS;
// instead the fault is caught and the chunk's pages are replaced by
// private zero pages. Damage of any kind (shrunk, truncated and grown
// again, overwritten) shows as a seal that no longer matches; every later
// operation on the chunk's semaphores reports it, in every process.
#pragma once

#include <cstdint>

#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_namespace.h"

namespace torvisk::platform::local::internal {

// How far each create or open sweeps for slots left by processes gone,
// and how far a create sweeps before it makes a new chunk.
constexpr uint32_t kSemSweepSlots = 32;
constexpr uint32_t kSemSweepBeforeGrowing = 2 * kSemSlotsPerChunk;

// All of these run under the namespace lock.
class SemChunks {
 public:
  // Maps chunk `index`, creating its file when `create` and it is missing.
  // ERROR_INVALID_DATA for a damaged file (wrong size, header or seal),
  // ERROR_SEM_NOT_FOUND for a missing one when not creating.
  static uint32_t Map(int directory, uint32_t index, bool create);

  // Gives a free slot to a new semaphore, marking it used: a free slot of
  // an existing chunk, else one left by processes gone, else a new chunk.
  static uint32_t Allocate(SemNamespaceLock& lock, uint32_t* chunk, uint32_t* slot);
  // Marks it free and moves its generation on; the chunk's file goes with
  // its last used slot when nobody holds any of its slots.
  static void Free(SemNamespaceLock& lock, uint32_t chunk, uint32_t slot);
  static bool Used(uint32_t chunk, uint32_t slot);

  // The slot's byte lock, through this process's description.
  static bool Hold(uint32_t chunk, uint32_t slot);
  static void Drop(uint32_t chunk, uint32_t slot);
  // Under the lock after a Drop: the chunk is let go of with the lock when
  // this process then holds none of its slots. (Drop itself may run
  // without the lock, at exit.)
  static void LetGoWithLock(uint32_t chunk);
  // True when this process or any other holds the slot.
  static bool Held(uint32_t chunk, uint32_t slot);
  // The same asked through a description of its own, so it answers for a
  // chunk this process cannot map (damaged, say): true when any process,
  // this one included, holds the slot, or when that cannot be told.
  static bool HeldByAnyone(int directory, uint32_t chunk, uint32_t slot);

  // Goes on `slots` slots from where the user's shared sweep stands,
  // through every chunk file (mapped for the visit where this process
  // maps none), freeing the slots used but held by nobody with the name
  // files that point at them. The count freed.
  static uint32_t SweepSome(SemNamespaceLock& lock, uint32_t slots);
  // Every slot of chunk `chunk` (its index bits mended from the file);
  // its file is removed when it has no live slot. For tools, which go
  // through every chunk this way, one per lock. True when the chunk's
  // file was there (its slots were looked at).
  static bool SweepChunk(SemNamespaceLock& lock, uint32_t chunk);

  // True when the chunk, mapped here, is damaged.
  static bool Damaged(uint32_t chunk);
  // Removes the chunk's file when no process holds any slot of it and it
  // has no used slot, or is damaged. True when it did.
  static bool RemoveIfUnused(SemNamespaceLock& lock, uint32_t chunk);

  // When this process holds no slot of any chunk: lets go of every chunk
  // it maps (descriptor and mapping) and returns true, so that it may take
  // up another directory. False, changing nothing, while it holds one.
  static bool ForgetAllIfUnused();

  // The descriptor of the chunk file mapped where `address` lies (the
  // file a lock word there lives in), or -1. Without the lock: a chunk
  // stays mapped while this process holds a slot of it.
  static int DescriptorOf(const void* address);
  // Gives up this process's liveness locks (module end): what its threads
  // still hold may then be taken by others as left by a dead owner.
  static void WithdrawLiveness();

  static SemSlotHeader* Slot(uint32_t chunk, uint32_t slot);
  static void* SlotState(uint32_t chunk, uint32_t slot) {
    return reinterpret_cast<char*>(Slot(chunk, slot)) + kSemSlotStateOffset;
  }
  // The chunk's seal as mapped here.
  static SemSeal Seal(uint32_t chunk);

  static void ChunkFileName(uint32_t index, char (&name)[32]);
};

}  // namespace torvisk::platform::local::internal
