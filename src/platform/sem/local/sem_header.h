// SPDX-License-Identifier: MIT
// The record a name file holds: which semaphore the name stands for. A
// name file is small and never mapped; it is read and written whole.
//
// The record names the kind, the canonical name (compared on every open,
// so a hash collision is never a false match) and the slot of the shared
// state in a chunk file, with the slot's generation at the time it was
// given to this name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sem/sem_names.h"

namespace torvisk::platform::local::internal {

constexpr uint32_t kSemNameRecordMagic = 0x54564E32;  // "TVN2"
constexpr uint16_t kSemNameRecordVersion = 2;

struct SemNameRecord {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
  uint32_t chunk;
  uint32_t slot;
  uint32_t generation;
  uint32_t nameLength;
  char name[kMaxSemNameLength + 1];
};
constexpr size_t kSemNameRecordSize = sizeof(SemNameRecord);

// Fills a record for a name at a slot.
void MakeSemNameRecord(SemKind kind, const std::string& canonical, uint32_t chunk, uint32_t slot,
                       uint32_t generation, SemNameRecord* record);

// Checks `size` bytes read from a name file against the kind and name the
// caller looks for: NO_ERROR when they are a well-formed record of that
// name (slot in range), ERROR_SEM_NOT_FOUND for a well-formed record of
// another name (same hash), ERROR_INVALID_DATA for anything else. On
// success *record holds a copy.
uint32_t CheckSemHeader(const void* bytes, size_t size, SemKind kind, const std::string& canonical,
                        SemNameRecord* record = nullptr);

// Removes the name file `fileName` in `directory` when its record still
// points at (chunk, slot) with that generation; true when it did.
bool RemoveSemNameFileAt(int directory, const std::string& fileName, uint32_t chunk, uint32_t slot,
                         uint32_t generation);

}  // namespace torvisk::platform::local::internal
