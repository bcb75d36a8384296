// SPDX-License-Identifier: MIT
// The record of a semaphore name file, as another process of the user may
// have left it: random bytes of the right and of wrong sizes, and true
// records with bytes changed, are trusted only when they are a record of
// the kind and name asked for, with the slot in range; a record written
// for a name always reads back.
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_header.h"

namespace {

using torvisk::platform::local::internal::CheckSemHeader;
using torvisk::platform::local::internal::kSemNameRecordSize;
using torvisk::platform::local::internal::MakeSemNameRecord;
using torvisk::platform::SemKind;
using torvisk::platform::local::internal::SemNameRecord;

void CheckTrusted(const unsigned char* bytes, size_t size, SemKind kind,
                  const std::string& canonical) {
  SemNameRecord record;
  uint32_t rc = CheckSemHeader(bytes, size, kind, canonical, &record);
  FUZZ_CHECK(rc == NO_ERROR || rc == ERROR_INVALID_DATA || rc == ERROR_SEM_NOT_FOUND);
  if (rc != NO_ERROR) return;
  FUZZ_CHECK(size == kSemNameRecordSize);
  FUZZ_CHECK(record.kind == static_cast<uint16_t>(kind));
  FUZZ_CHECK(record.nameLength == canonical.size());
  FUZZ_CHECK(std::string(record.name, record.nameLength) == canonical);
  FUZZ_CHECK(std::memcmp(&record, bytes, sizeof record) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t mode = input.byte();
  const SemKind kind = static_cast<SemKind>(input.byte() % 4);
  std::string_view name = input.part(300);
  const std::string canonical(name.substr(0, name.find('\0')));

  if (mode & 1) {
    // Any bytes, in a buffer of exactly their size.
    std::string_view rest = input.rest();
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[rest.size()]);
    std::memcpy(bytes.get(), rest.data(), rest.size());
    CheckTrusted(bytes.get(), rest.size(), kind, canonical);
    return 0;
  }

  // A record as the layer writes it, then changed at chosen bytes.
  if (canonical.empty() || canonical.size() > torvisk::platform::kMaxSemNameLength) return 0;
  const uint32_t chunk = input.byte() % 4, slot = input.byte() % 64, generation = input.u32();
  SemNameRecord record;
  MakeSemNameRecord(kind, canonical, chunk, slot, generation, &record);
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[sizeof record]);
  std::memcpy(bytes.get(), &record, sizeof record);
  if (kind != static_cast<SemKind>(0)) {
    SemNameRecord back;
    FUZZ_CHECK(CheckSemHeader(bytes.get(), sizeof record, kind, canonical, &back) == NO_ERROR);
    FUZZ_CHECK(back.chunk == chunk && back.slot == slot && back.generation == generation);
    // Another kind, another name, another size: refused.
    SemKind other = static_cast<SemKind>(static_cast<int>(kind) % 3 + 1);
    FUZZ_CHECK(CheckSemHeader(bytes.get(), sizeof record, other, canonical) != NO_ERROR);
    FUZZ_CHECK(CheckSemHeader(bytes.get(), sizeof record, kind, canonical + "X") != NO_ERROR);
    FUZZ_CHECK(CheckSemHeader(bytes.get(), sizeof record - 1, kind, canonical) != NO_ERROR);
  }
  while (input.left() >= 3) {
    size_t at = (input.byte() << 8 | input.byte()) % sizeof record;
    bytes[at] = input.byte();
  }
  CheckTrusted(bytes.get(), sizeof record, kind, canonical);
  return 0;
}
