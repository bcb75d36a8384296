// SPDX-License-Identifier: MIT
// The chunk files of the user's namespace as this process sees them: each
// one mapped once, at a fixed place in one reserved address range, with
// one descriptor through which the process holds a shared lock on the byte
// of every slot it has open.
//
// A slot's byte lock is its lifetime: a slot whose byte nobody locks is
// free to reuse, whatever its bits say (the holders may have been killed).
//
// A chunk file shrunk under a mapping would end the process with SIGBUS;
// instead the fault is caught, the chunk's pages are replaced by private
// zero pages, and every later operation on its semaphores reports the
// chunk as broken.
#pragma once

#include <cstdint>

#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_namespace.h"

namespace torvisk::platform {

// All of these run under the namespace lock.
class SemChunks {
 public:
  // Maps chunk `index`, creating its file when `create` and it is missing.
  // ERROR_INVALID_DATA for a file of the wrong size or header,
  // ERROR_SEM_NOT_FOUND for a missing one when not creating.
  static uint32_t Map(int directory, uint32_t index, bool create);

  // Gives a free slot to a new semaphore, marking it used.
  static uint32_t Allocate(SemNamespaceLock& lock, uint32_t* chunk, uint32_t* slot);
  // Marks it free and moves its generation on.
  static void Free(SemNamespaceLock& lock, uint32_t chunk, uint32_t slot);
  static bool Used(uint32_t chunk, uint32_t slot);

  // The slot's byte lock, through this process's description.
  static bool Hold(uint32_t chunk, uint32_t slot);
  static void Drop(uint32_t chunk, uint32_t slot);
  // True when this process or any other holds the slot.
  static bool Held(uint32_t chunk, uint32_t slot);

  // Looks at the next `count` slots of the chunks this process maps and
  // frees those that are used but held by nobody, with the name files that
  // point at them.
  static void SweepSome(SemNamespaceLock& lock, int count);

  static SemSlotHeader* Slot(uint32_t chunk, uint32_t slot);
  static void* SlotState(uint32_t chunk, uint32_t slot) {
    return reinterpret_cast<char*>(Slot(chunk, slot)) + kSemSlotStateOffset;
  }
  // Set once the chunk's file was found shrunk under its mapping; readable
  // without any lock.
  static const volatile uint8_t* BrokenFlag(uint32_t chunk);

  static void ChunkFileName(uint32_t index, char (&name)[32]);
};

}  // namespace torvisk::platform
