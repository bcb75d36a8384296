// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_segment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/os2_types.h"
#include "platform/sem/local/local_errors.h"
#include "platform/sem/local/sem_chunks.h"
#include "platform/sem/local/sem_header.h"
#include "platform/sem/local/local_backend.h"
#include "platform/sem/local/sem_liveness.h"
#include "platform/sem/sem_process.h"
#include "platform/unique_fd.h"

namespace torvisk::platform::local::internal {

struct SemSegmentEntry {
  std::string canonical;
  std::weak_ptr<SemSegment> segment;
};

namespace {

using SegmentRegistry = std::unordered_map<std::string, SemSegmentEntry>;

// The segments this process has open, by name file. Used only under the
// namespace lock. Never destroyed: the last references may go in exit
// handlers or thread-exit destructors that run after static destruction.
SegmentRegistry*& RegistryPointer() {
  static auto* registry = new SegmentRegistry;
  return registry;
}
SegmentRegistry& Registry() { return *RegistryPointer(); }

std::atomic<bool> g_exiting{false};
// Set when a wait at exit ran out: the closes after it do not wait again,
// so an exit with many semaphores open is bounded once, not per semaphore.
std::atomic<bool> g_exitWaitSpent{false};

// A forked child's registry, made without an allocation over whatever a
// parent left there: the parent's segments are not the child's to find.
alignas(SegmentRegistry) unsigned char g_childRegistry[sizeof(SegmentRegistry)];
void ForgetParentSegments() {
  RegistryPointer() = new (g_childRegistry) SegmentRegistry;
  g_exiting.store(false);
  g_exitWaitSpent.store(false);
}
struct SegmentsForkPart {
  SegmentsForkPart() { SemOnForkedChild(ForgetParentSegments); }
} g_segmentsForkPart;

std::shared_ptr<SemSegment> FindOpen(const std::string& fileName, std::string* canonical) {
  auto it = Registry().find(fileName);
  if (it == Registry().end()) return nullptr;
  if (canonical) *canonical = it->second.canonical;
  return it->second.segment.lock();
}

// What a name file says.
enum class NameFile { kEmpty, kOurs, kOtherName, kForeign };

NameFile ReadNameFile(int fd, SemKind kind, const std::string& canonical, SemNameRecord* record) {
  struct stat st;
  if (fstat(fd, &st) != 0) return NameFile::kForeign;
  if (st.st_size == 0) return NameFile::kEmpty;
  if (st.st_size != static_cast<off_t>(kSemNameRecordSize)) return NameFile::kForeign;
  char bytes[kSemNameRecordSize];
  if (pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return NameFile::kForeign;
  SemNameRecord any;
  switch (CheckSemHeader(bytes, sizeof bytes, kind, canonical, record)) {
    case NO_ERROR: return NameFile::kOurs;
    case ERROR_SEM_NOT_FOUND:
      // Well formed, another name with the same hash: its slot still counts.
      memcpy(&any, bytes, sizeof any);
      *record = any;
      return NameFile::kOtherName;
    default: return NameFile::kForeign;
  }
}

// A file of another layout that some process holds a lock on (a running
// older build, say) is live; one nobody locks is debris.
bool LockedByAnyone(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

// The record's slot, when it is still the record's and somebody holds it.
// kDamaged: its chunk is damaged and somebody still holds the slot, so the
// name is in use and must not start afresh.
enum class SlotState { kLive, kStale, kGone, kDamaged };

SlotState RecordSlot(int directory, SemKind kind, const SemNameRecord& record) {
  uint32_t rc = SemChunks::Map(directory, record.chunk, false);
  if (rc == ERROR_INVALID_DATA)
    return SemChunks::HeldByAnyone(directory, record.chunk, record.slot) ? SlotState::kDamaged
                                                                         : SlotState::kGone;
  if (rc != NO_ERROR) return SlotState::kGone;
  SemSlotHeader* slot = SemChunks::Slot(record.chunk, record.slot);
  if (!SemChunks::Used(record.chunk, record.slot) ||
      slot->generation.load(std::memory_order_relaxed) != record.generation ||
      slot->kind != static_cast<uint16_t>(kind))
    return SlotState::kGone;  // freed since, perhaps given to another name
  return SemChunks::Held(record.chunk, record.slot) ? SlotState::kLive : SlotState::kStale;
}

// A stale record's slot is freed with it.
void ForgetStale(SemNamespaceLock& lock, SemKind kind, const SemNameRecord& record) {
  if (RecordSlot(lock.directory(), kind, record) == SlotState::kStale)
    SemChunks::Free(lock, record.chunk, record.slot);
}

// A name file found where a create makes its own: NO_ERROR once it is
// gone (left by processes gone, or not a name file at all and nobody's),
// else what the create says (the name is live, damaged, or the file is
// refused).
uint32_t ForgetOldNameFile(SemNamespaceLock& lock, SemKind kind, const std::string& canonical,
                           const std::string& fileName) {
  UniqueFd old(openat(lock.directory(), fileName.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!old.valid()) return errno == ENOENT ? NO_ERROR : LocalOpenError(errno);
  uint32_t rc = CheckSemFile(old.get());
  if (rc != NO_ERROR) return rc;
  SemNameRecord record;
  switch (ReadNameFile(old.get(), kind, canonical, &record)) {
    case NameFile::kEmpty: break;
    case NameFile::kOurs:
    case NameFile::kOtherName:
      switch (RecordSlot(lock.directory(), kind, record)) {
        case SlotState::kLive: return ERROR_DUPLICATE_NAME;
        // In use where its state can no longer be trusted: never a fresh
        // semaphore under a name that processes still have open.
        case SlotState::kDamaged: return ERROR_INVALID_DATA;
        default: break;
      }
      // Left behind by processes that are gone: start afresh.
      ForgetStale(lock, kind, record);
      break;
    case NameFile::kForeign:
      if (LockedByAnyone(old.get())) return ERROR_INVALID_DATA;
      break;
  }
  if (unlinkat(lock.directory(), fileName.c_str(), 0) != 0 && errno != ENOENT)
    return LocalOpenError(errno);
  return NO_ERROR;
}

}  // namespace

SemSegment::SemSegment(SemKind kind, std::string fileName, uint32_t chunk, uint32_t slot,
                       uint32_t generation, KeepCheck keep)
    : kind_(kind),
      fileName_(std::move(fileName)),
      chunk_(chunk),
      slot_(slot),
      generation_(generation),
      state_(SemChunks::SlotState(chunk, slot)),
      seal_(SemChunks::Seal(chunk)),
      keep_(keep) {}

uint32_t SemSegment::Create(SemKind kind, const std::string& canonical, const StateInit& init,
                            KeepCheck keep, std::shared_ptr<SemSegment>* out) {
  std::shared_ptr<SemSegment> existing;  // dropped after the lock is released
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire();
  if (rc != NO_ERROR) return rc;
  if (lock.replaced()) return ERROR_INVALID_DATA;
  std::string fileName = SemFileName(kind, canonical);
  existing = FindOpen(fileName, nullptr);
  if (existing) return ERROR_DUPLICATE_NAME;
  SemChunks::SweepSome(lock, kSemSweepSlots);

  // The name file is made new (O_EXCL, so nothing is ever written through
  // a link to a file elsewhere), and only when one is there already is that
  // one looked at: read, never written, what it says goes (a live semaphore
  // of the name), or its name does. The usual create, of a name not there,
  // costs no look for it.
  const int newNameFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(openat(lock.directory(), fileName.c_str(), newNameFlags, 0600));
  if (!fd.valid()) {
    if (errno != EEXIST) return LocalOpenError(errno);
    rc = ForgetOldNameFile(lock, kind, canonical, fileName);
    if (rc != NO_ERROR) return rc;
    // Another process of the user that makes a file of this name meanwhile
    // is outside the protocol: its file is left alone, and refused.
    fd.reset(openat(lock.directory(), fileName.c_str(), newNameFlags, 0600));
    if (!fd.valid()) return errno == EEXIST ? ERROR_ACCESS_DENIED : LocalOpenError(errno);
  }
  // From here on a failure removes the new name file, still empty.
  auto failed = [&](uint32_t code) {
    fd.reset();
    unlinkat(lock.directory(), fileName.c_str(), 0);
    return code;
  };

  uint32_t chunk = 0, slot = 0;
  rc = SemChunks::Allocate(lock, &chunk, &slot);
  if (rc != NO_ERROR) return failed(rc);
  SemSlotHeader* header = SemChunks::Slot(chunk, slot);
  header->kind = static_cast<uint16_t>(kind);
  header->nameHash = HashSemName(canonical);
  memset(SemChunks::SlotState(chunk, slot), 0, kSemSlotStateSize);
  init(SemChunks::SlotState(chunk, slot));
  const uint32_t generation = header->generation.load();
  SemNameRecord record;
  MakeSemNameRecord(kind, canonical, chunk, slot, generation, &record);
  if (!SemChunks::Hold(chunk, slot)) {
    SemChunks::Free(lock, chunk, slot);
    return failed(ERROR_ACCESS_DENIED);
  }
  std::shared_ptr<SemSegment> segment;
  if (pwrite(fd.get(), &record, sizeof record, 0) == static_cast<ssize_t>(sizeof record))
    segment.reset(new (std::nothrow) SemSegment(kind, fileName, chunk, slot, generation, keep));
  if (!segment) {
    SemChunks::Drop(chunk, slot);
    SemChunks::Free(lock, chunk, slot);
    return failed(ERROR_NOT_ENOUGH_MEMORY);
  }
  Registry()[fileName] = SemSegmentEntry{canonical, segment};
  *out = std::move(segment);
  return NO_ERROR;
}

uint32_t SemSegment::Open(SemKind kind, const std::string& canonical, KeepCheck keep,
                          std::shared_ptr<SemSegment>* out) {
  std::shared_ptr<SemSegment> existing;
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire();
  if (rc != NO_ERROR) return rc;
  if (lock.replaced()) return ERROR_INVALID_DATA;
  std::string fileName = SemFileName(kind, canonical);
  std::string openName;
  existing = FindOpen(fileName, &openName);
  if (existing) {
    if (openName != canonical) return ERROR_SEM_NOT_FOUND;  // another name, same hash
    *out = existing;
    return NO_ERROR;
  }
  SemChunks::SweepSome(lock, kSemSweepSlots);
  UniqueFd fd(openat(lock.directory(), fileName.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? ERROR_SEM_NOT_FOUND : LocalOpenError(errno);
  rc = CheckSemFile(fd.get());
  if (rc != NO_ERROR) return rc;
  SemNameRecord record;
  switch (ReadNameFile(fd.get(), kind, canonical, &record)) {
    case NameFile::kOurs: break;
    case NameFile::kOtherName: {
      SlotState other = RecordSlot(lock.directory(), kind, record);
      if (other == SlotState::kStale || other == SlotState::kGone) {
        ForgetStale(lock, kind, record);
        unlinkat(lock.directory(), fileName.c_str(), 0);
      }
      return ERROR_SEM_NOT_FOUND;
    }
    case NameFile::kEmpty:
    case NameFile::kForeign:
      if (LockedByAnyone(fd.get())) return ERROR_INVALID_DATA;
      unlinkat(lock.directory(), fileName.c_str(), 0);
      return ERROR_SEM_NOT_FOUND;
  }
  switch (RecordSlot(lock.directory(), kind, record)) {
    case SlotState::kLive: break;
    case SlotState::kStale:
      // Left behind by processes that are gone: the semaphore no longer exists.
      SemChunks::Free(lock, record.chunk, record.slot);
      unlinkat(lock.directory(), fileName.c_str(), 0);
      return ERROR_SEM_NOT_FOUND;
    case SlotState::kDamaged:
      return ERROR_INVALID_DATA;
    case SlotState::kGone:
      unlinkat(lock.directory(), fileName.c_str(), 0);
      return ERROR_SEM_NOT_FOUND;
  }
  if (!SemChunks::Hold(record.chunk, record.slot)) return ERROR_ACCESS_DENIED;
  std::shared_ptr<SemSegment> segment(
      new (std::nothrow) SemSegment(kind, fileName, record.chunk, record.slot, record.generation, keep));
  if (!segment) {
    SemChunks::Drop(record.chunk, record.slot);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  Registry()[fileName] = SemSegmentEntry{canonical, segment};
  *out = std::move(segment);
  return NO_ERROR;
}

SemSegment::~SemSegment() {
  // Deliberately kept, with its lock (a damaged one is not: its chunk
  // stays mapped here all the same).
  if (keep_ && !seal_.broken() && keep_(state_)) return;
  SemNamespaceLock lock;
  uint64_t waitMs = kSemNamespaceLockMs;
  if (g_exiting.load()) waitMs = g_exitWaitSpent.load() ? 0 : kSemNamespaceLockAtExitMs;
  uint32_t rc = lock.Acquire(waitMs);
  if (rc != NO_ERROR) {
    if (g_exiting.load()) g_exitWaitSpent.store(true);
    // The slot is let go all the same; its name file and bits are debris
    // that the next visitor or the sweep clears.
    SemChunks::Drop(chunk_, slot_);
    return;
  }
  auto it = Registry().find(fileName_);
  if (it != Registry().end()) {
    if (!it->second.segment.expired()) return;  // opened again meanwhile: it holds the slot
    Registry().erase(it);
  }
  // A chunk file removed or replaced under its holders is found here too
  // (the look breaks the seal of the one mapped).
  if (!lock.replaced()) SemChunks::Map(lock.directory(), chunk_, false);
  SemChunks::Drop(chunk_, slot_);
  SemChunks::LetGoWithLock(chunk_);
  if (SemChunks::Damaged(chunk_)) {
    // Its bits cannot be trusted: the name goes when nobody else holds the
    // slot, the chunk's file when nobody holds any.
    if (SemChunks::HeldByAnyone(lock.directory(), chunk_, slot_)) return;
    RemoveSemNameFileAt(lock.directory(), fileName_, chunk_, slot_, generation_);
    SemChunks::RemoveIfUnused(lock, chunk_);
    return;
  }
  if (SemChunks::Held(chunk_, slot_)) return;
  // Nobody else has it: the semaphore goes.
  RemoveSemNameFileAt(lock.directory(), fileName_, chunk_, slot_, generation_);
  SemChunks::Free(lock, chunk_, slot_);
}

void SetSemExitInProgress() { g_exiting.store(true); }
void SetSemExitWaitSpent() { g_exitWaitSpent.store(true); }

}  // namespace torvisk::platform::local::internal

namespace torvisk::platform::local {

using namespace internal;  // the backend's own parts

void CloseAtExit(void (*closeEverything)()) {
  // A child made without the fork handlers closes nothing of its parent's.
  SemNoticeFork();
  SetSemExitInProgress();
  if (!SemNamespaceUsed()) {
    // Nothing local was ever made or opened here: the lock is not worth
    // opening the directory for.
    closeEverything();
    SemWithdrawLiveness();
    return;
  }
  {
    // One hold of the namespace lock for a few hundred closes at a time.
    SemNamespaceBatch batch(kSemNamespaceLockAtExitMs);
    if (!batch.held()) SetSemExitWaitSpent();
    closeEverything();
  }
  SemWithdrawLiveness();
}

}  // namespace torvisk::platform::local
