// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/os2_types.h"
#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/unique_fd.h"

namespace torvisk::platform::local::internal {

// Builds, checks and removes the fixed-size records that tie a canonical name to a slot and
// generation in a chunk file. The check tests the record's form and ranges before it compares
// names, so a damaged record is told apart from one of another name. Removal does not go by the
// file name alone: it reads the record again and unlinks only when slot and generation match.
void MakeSemNameRecord(SemKind kind, const std::string& canonical, uint32_t chunk, uint32_t slot,
                       uint32_t generation, SemNameRecord* record) {
  // Also zeroes what follows the name, which gives the terminator CheckSemHeader requires.
  memset(record, 0, sizeof *record);
  record->magic = kSemNameRecordMagic;
  record->version = kSemNameRecordVersion;
  record->kind = static_cast<uint16_t>(kind);
  record->chunk = chunk;
  record->slot = slot;
  record->generation = generation;
  record->nameLength = static_cast<uint32_t>(canonical.size());
  memcpy(record->name, canonical.data(), canonical.size());
}

uint32_t CheckSemHeader(const void* bytes, size_t size, SemKind kind, const std::string& canonical,
                        SemNameRecord* out) {
  if (bytes == nullptr || size != kSemNameRecordSize) return ERROR_INVALID_DATA;
  SemNameRecord record;
  memcpy(&record, bytes, sizeof record);
  // The length is bounded before it indexes name, and || stops at the first failure.
  if (record.magic != kSemNameRecordMagic || record.version != kSemNameRecordVersion ||
      record.kind != static_cast<uint16_t>(kind) || record.nameLength == 0 ||
      record.nameLength > kMaxSemNameLength || record.chunk >= kMaxSemChunks ||
      record.slot >= kSemSlotsPerChunk || record.name[record.nameLength] != '\0')
    return ERROR_INVALID_DATA;
  if (record.nameLength != canonical.size() ||
      memcmp(record.name, canonical.data(), canonical.size()) != 0)
    return ERROR_SEM_NOT_FOUND;
  if (out) *out = record;
  return NO_ERROR;
}

bool RemoveSemNameFileAt(int directory, const std::string& fileName, uint32_t chunk, uint32_t slot,
                         uint32_t generation) {
  // O_NONBLOCK keeps a FIFO of that name from stalling the open.
  UniqueFd fd(openat(directory, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  SemNameRecord record;
  // A record for chunk 2, slot 7, generation 4 stays when the caller passes generation 5.
  if (!fd.valid() || CheckSemFile(fd.get()) != NO_ERROR ||
      pread(fd.get(), &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) ||
      record.magic != kSemNameRecordMagic || record.chunk != chunk || record.slot != slot ||
      record.generation != generation)
    return false;
  return unlinkat(directory, fileName.c_str(), 0) == 0;
}

}  // namespace torvisk::platform::local::internal
