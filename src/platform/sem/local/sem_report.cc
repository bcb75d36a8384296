// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/os2_types.h"
#include "platform/sem/local/event_state.h"
#include "platform/sem/local/mutex_state.h"
#include "platform/sem/local/sem_chunks.h"
#include "platform/sem/local/sem_header.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/slot_openers.h"
#include "platform/sem/local/system_sem16_state.h"
#include "platform/unique_fd.h"

namespace torvisk::platform {

using namespace local::internal;  // the backend's own parts

namespace {

// The namespace's work under its lock stays bounded: a walk of the
// directory or of every chunk takes the lock once per few entries, and a
// listing is then no snapshot (what is made or removed meanwhile may or
// may not be in it). Each entry is read, or removed, under the lock.
constexpr size_t kNameFilesPerLock = 32;
constexpr uint32_t kMissingChunksPerLock = 64;

// A descriptor of the namespace's directory of its own, to list or look
// into without the lock: what it finds is looked at again under the lock
// before anything is made of it.
uint32_t OpenDirectoryUnlocked(UniqueFd* out, uint32_t* chunkCount) {
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire(kSemReportLockMs);
  if (rc != NO_ERROR) return rc;
  out->reset(openat(lock.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out->valid()) return ERROR_ACCESS_DENIED;
  if (chunkCount) *chunkCount = std::min(lock.index()->chunkCount, kMaxSemChunks);
  return NO_ERROR;
}

// The directory's entries, sorted, listed without the lock.
uint32_t ListDirectory(std::vector<std::string>* names) {
  UniqueFd listing;
  uint32_t rc = OpenDirectoryUnlocked(&listing, nullptr);
  if (rc != NO_ERROR) return rc;
  DIR* dir = fdopendir(listing.get());
  if (!dir) return ERROR_ACCESS_DENIED;
  listing.release();
  while (dirent* entry = readdir(dir)) names->emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names->begin(), names->end());
  return NO_ERROR;
}

// Who has each slot open. The walk of /proc grows with the processes and
// descriptors of the whole machine, and the chunk files with the
// semaphores, so both go on without the namespace lock, which only tells
// how many chunks there are: the user's scripts do not wait on it. A
// count is as old as the walk; a slot whose holders it missed still shows
// one, from the probe under the lock.
uint32_t ReadOpeners(SlotOpeners* openers) {
  UniqueFd directory;
  uint32_t chunks = 0;
  uint32_t rc = OpenDirectoryUnlocked(&directory, &chunks);
  if (rc != NO_ERROR) return rc;
  std::set<FileIdentity> chunkFiles;
  for (uint32_t c = 0; c < chunks; ++c) {
    char chunkName[32];
    SemChunks::ChunkFileName(c, chunkName);
    struct stat st;
    if (fstatat(directory.get(), chunkName, &st, AT_SYMLINK_NOFOLLOW) == 0)
      chunkFiles.insert({st.st_dev, st.st_ino});
  }
  openers->Read(chunkFiles);
  return NO_ERROR;
}

bool KindOfFile(const char* fileName, SemKind* kind) {
  if (!IsSemFileName(fileName)) return false;
  if (strncmp(fileName, SemFileNameForHash(SemKind::kMutex, 0).c_str(), 4) == 0)
    *kind = SemKind::kMutex;
  else if (strncmp(fileName, SemFileNameForHash(SemKind::kEvent, 0).c_str(), 4) == 0)
    *kind = SemKind::kEvent;
  else
    *kind = SemKind::kSystem16;
  return true;
}

// Why a file of the namespace is not one to read, as the user would say
// it; "" for a regular file of the user's with no access for others.
std::string UnfitReason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != geteuid()) return "owned by uid " + std::to_string(st.st_uid);
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("open to group or others (mode ") + mode + ")";
  }
  return "";
}

// Names the file in *skipped when it is not fit to read; true then. A file
// gone meanwhile is nothing to say.
bool NoteIfUnfit(int directory, const std::string& name, std::vector<SemSkipped>* skipped) {
  struct stat st;
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::string why = UnfitReason(st);
  if (why.empty()) return false;
  if (skipped) skipped->push_back({name, why});
  return true;
}

bool StartsWith(const std::string& name, const char* prefix) {
  return name.compare(0, strlen(prefix), prefix) == 0;
}

// The namespace's files other than name files: chunks, liveness files and
// half-made ones, the lock. (The DDE layer's sockets live beside them.)
bool IsOtherNamespaceFile(const std::string& name) {
  return StartsWith(name, "chunk-") || StartsWith(name, "inc-") || StartsWith(name, "tmp-") ||
         name == "sem.lock";
}

enum class Found { kLive, kStale, kUnreadable };

// Reads one name file and its slot into *out.
Found ReadOne(int directory, const char* fileName, SemKind kind, const SlotOpeners& openers,
              SemReport* out, SemNameRecord* recordOut) {
  UniqueFd fd(openat(directory, fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid() || CheckSemFile(fd.get()) != NO_ERROR) return Found::kUnreadable;
  char bytes[kSemNameRecordSize];
  if (pread(fd.get(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return Found::kStale;
  SemNameRecord record;
  memcpy(&record, bytes, sizeof record);
  if (record.nameLength > kMaxSemNameLength) return Found::kStale;
  std::string canonical(record.name, strnlen(record.name, record.nameLength));
  if (CheckSemHeader(bytes, sizeof bytes, kind, canonical, &record) != NO_ERROR ||
      SemFileName(kind, canonical) != fileName)
    return Found::kStale;
  *recordOut = record;
  *out = SemReport{};
  out->kind = kind;
  out->canonical = canonical;
  out->fileName = fileName;
  char chunkName[32];
  SemChunks::ChunkFileName(record.chunk, chunkName);
  struct stat st;
  const bool chunkThere = fstatat(directory, chunkName, &st, AT_SYMLINK_NOFOLLOW) == 0;
  uint32_t rc = SemChunks::Map(directory, record.chunk, false);
  if (rc == ERROR_INVALID_DATA && SemChunks::HeldByAnyone(directory, record.chunk, record.slot)) {
    // Damaged under processes that still have it open: live, its state
    // unknown.
    out->damaged = true;
    if (chunkThere)
      out->openCount = openers.Count({st.st_dev, st.st_ino}, static_cast<off_t>(SemSlotOffset(record.slot)));
    if (out->openCount == 0) out->openCount = 1;
    return Found::kLive;
  }
  if (rc != NO_ERROR) return Found::kStale;
  SemSlotHeader* slot = SemChunks::Slot(record.chunk, record.slot);
  if (!SemChunks::Used(record.chunk, record.slot) || slot->kind != static_cast<uint16_t>(kind) ||
      slot->generation.load() != record.generation)
    return Found::kStale;
  if (chunkThere)
    out->openCount = openers.Count({st.st_dev, st.st_ino}, static_cast<off_t>(SemSlotOffset(record.slot)));
  // A holder this process cannot look into (another pid namespace's
  // /proc) still holds the lock: it has it open.
  if (out->openCount == 0 && SemChunks::Held(record.chunk, record.slot)) out->openCount = 1;
  void* state = SemChunks::SlotState(record.chunk, record.slot);
  switch (kind) {
    case SemKind::kMutex: {
      auto* m = static_cast<MutexState*>(state);
      uint32_t pid = 0, tid = 0, count = 0;
      out->ownerDied = QueryMutex(m, &pid, &tid, &count) == ERROR_SEM_OWNER_DIED;
      out->held = count != 0;
      out->ownerPid = pid;
      out->ownerTid = tid;
      out->requestCount = count;
      break;
    }
    case SemKind::kEvent: {
      auto* e = static_cast<EventState*>(state);
      uint32_t count = 0;
      QueryEvent(e, &count);
      out->postCount = count;
      out->posted = (e->word.load() & (1u << 31)) != 0;
      out->eventAttributes = e->attributes;
      break;
    }
    case SemKind::kSystem16: {
      auto* s = static_cast<SystemSem16State*>(state);
      out->held = s->holder.load() != 0;
      out->ownerPid = out->held ? s->holderPid.load() : 0;
      break;
    }
  }
  return out->openCount > 0 || SemChunks::Held(record.chunk, record.slot) ? Found::kLive
                                                                          : Found::kStale;
}

// One semaphore by its canonical name, under the lock: 0,
// ERROR_SEM_NOT_FOUND, or ERROR_ACCESS_DENIED for a file not fit to read.
uint32_t ReportNamed(SemNamespaceLock& lock, const SlotOpeners& openers, SemKind kind,
                     const std::string& canonical, SemReport* out, std::vector<SemSkipped>* skipped) {
  std::string fileName = SemFileName(kind, canonical);
  SemNameRecord record;
  Found found = ReadOne(lock.directory(), fileName.c_str(), kind, openers, out, &record);
  if (found == Found::kUnreadable || out->canonical != canonical) {
    struct stat st;
    if (fstatat(lock.directory(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        found == Found::kUnreadable) {
      NoteIfUnfit(lock.directory(), fileName, skipped);
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SEM_NOT_FOUND;
  }
  return NO_ERROR;
}

// For a name file whose record cannot be read: whether a slot that some
// process holds carries its kind and hash, in any chunk that can be read.
bool AnyHolderOfHash(SemNamespaceLock& lock, const std::string& fileName) {
  SemKind kind;
  if (!KindOfFile(fileName.c_str(), &kind)) return false;
  uint64_t hash = strtoull(fileName.c_str() + 5, nullptr, 16);
  uint32_t chunks = lock.index()->chunkCount;
  for (uint32_t c = 0; c < chunks && c < kMaxSemChunks; ++c) {
    if (SemChunks::Map(lock.directory(), c, false) != NO_ERROR) continue;
    for (uint32_t s = 0; s < kSemSlotsPerChunk; ++s) {
      const SemSlotHeader* slot = SemChunks::Slot(c, s);
      if (slot->kind == static_cast<uint16_t>(kind) && slot->nameHash == hash &&
          SemChunks::Held(c, s))
        return true;
    }
  }
  return false;
}

// Visits every entry of the directory, listed without the lock, with the
// lock held for a few entries at a time.
template <typename Visit>
uint32_t ForEachNameFile(Visit visit) {
  std::vector<std::string> names;
  uint32_t rc = ListDirectory(&names);
  if (rc != NO_ERROR) return rc;
  for (size_t i = 0; i < names.size();) {
    SemNamespaceLock lock;
    rc = lock.Acquire(kSemReportLockMs);
    if (rc != NO_ERROR) return rc;
    for (size_t end = std::min(names.size(), i + kNameFilesPerLock); i < end; ++i)
      visit(lock, names[i]);
  }
  return NO_ERROR;
}

}  // namespace

uint32_t ReportSemaphores(std::vector<SemReport>* out, std::vector<SemSkipped>* skipped) {
  out->clear();
  SlotOpeners openers;
  uint32_t rc = ReadOpeners(&openers);
  if (rc != NO_ERROR) return rc;
  rc = ForEachNameFile([&](SemNamespaceLock& lock, const std::string& name) {
    SemKind kind;
    if (!KindOfFile(name.c_str(), &kind)) {
      if (IsOtherNamespaceFile(name)) NoteIfUnfit(lock.directory(), name, skipped);
      return;
    }
    SemReport one;
    SemNameRecord record;
    if (ReadOne(lock.directory(), name.c_str(), kind, openers, &one, &record) == Found::kUnreadable) {
      NoteIfUnfit(lock.directory(), name, skipped);
      return;
    }
    if (one.canonical.empty()) return;
    out->push_back(std::move(one));
  });
  if (rc != NO_ERROR) {
    out->clear();
    return rc;
  }
  std::sort(out->begin(), out->end(), [](const SemReport& a, const SemReport& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.canonical < b.canonical;
  });
  return NO_ERROR;
}

uint32_t ReportSemaphoresNamed(const std::string& name, std::vector<SemReport>* out,
                               std::vector<SemSkipped>* skipped) {
  out->clear();
  if (name.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  std::vector<std::pair<SemKind, std::string>> named;
  for (SemKind kind : {SemKind::kMutex, SemKind::kEvent, SemKind::kSystem16}) {
    std::string canonical;
    uint32_t rc = CanonicalSemName(kind, name.c_str(), &canonical);
    if (rc == NO_ERROR)
      named.emplace_back(kind, canonical);
    else if (rc != ERROR_INVALID_NAME)
      return rc;
  }
  if (named.empty()) return ERROR_INVALID_NAME;
  SlotOpeners openers;
  uint32_t rc = ReadOpeners(&openers);
  if (rc != NO_ERROR) return rc;
  SemNamespaceLock lock;
  rc = lock.Acquire(kSemReportLockMs);
  if (rc != NO_ERROR) return rc;
  for (const auto& [kind, canonical] : named) {
    SemReport one;
    rc = ReportNamed(lock, openers, kind, canonical, &one, skipped);
    if (rc == ERROR_SEM_NOT_FOUND) continue;
    if (rc != NO_ERROR) return rc;
    out->push_back(std::move(one));
  }
  return NO_ERROR;
}

uint32_t ReportSemUsage(SemUsage* out) {
  *out = SemUsage{};
  std::vector<std::string> names;
  uint32_t rc = ListDirectory(&names);
  if (rc != NO_ERROR) return rc;
  SemUsage usage;
  for (const std::string& name : names) {
    unsigned index = 0;
    char rest = 0;
    if (sscanf(name.c_str(), "chunk-%4u%c", &index, &rest) != 1 || index >= kMaxSemChunks) continue;
    // One chunk per lock.
    SemNamespaceLock lock;
    rc = lock.Acquire(kSemReportLockMs);
    if (rc != NO_ERROR) return rc;
    uint32_t c = index;
    uint32_t mapRc = SemChunks::Map(lock.directory(), c, false);
    if (mapRc == ERROR_SEM_NOT_FOUND) continue;  // gone since the listing
    ++usage.chunkFiles;
    if (mapRc != NO_ERROR) {
      ++usage.damagedChunks;
      continue;
    }
    uint32_t used = 0;
    for (uint32_t s = 0; s < kSemSlotsPerChunk; ++s) {
      if (!SemChunks::Used(c, s)) continue;
      ++used;
      if (!SemChunks::Held(c, s)) ++usage.staleSlots;
    }
    usage.usedSlots += used;
    if (used == 0) ++usage.emptyChunks;
  }
  *out = usage;
  return NO_ERROR;
}

uint32_t CleanStaleSemaphores(std::vector<std::string>* removedNames,
                              std::vector<SemSkipped>* skipped) {
  removedNames->clear();
  // What is held is asked of the kernel's lock table under the lock; the
  // counts are not needed for that.
  const SlotOpeners noCounts;
  uint32_t rc = ForEachNameFile([&](SemNamespaceLock& lock, const std::string& name) {
    SemKind kind;
    if (KindOfFile(name.c_str(), &kind)) {
      SemReport one;
      SemNameRecord record{};
      Found found = ReadOne(lock.directory(), name.c_str(), kind, noCounts, &one, &record);
      if (found == Found::kUnreadable) NoteIfUnfit(lock.directory(), name, skipped);
      if (found != Found::kStale) return;
      // Whatever its files look like, a name whose slot somebody holds is
      // open: its chunk may be damaged, or its record, but it is not ours
      // to remove.
      if (one.canonical.empty() ? AnyHolderOfHash(lock, name)
                                : SemChunks::HeldByAnyone(lock.directory(), record.chunk, record.slot))
        return;
      if (!one.canonical.empty() && SemChunks::Map(lock.directory(), record.chunk, false) == NO_ERROR &&
          SemChunks::Used(record.chunk, record.slot) && !SemChunks::Held(record.chunk, record.slot) &&
          SemChunks::Slot(record.chunk, record.slot)->generation.load() == record.generation)
        SemChunks::Free(lock, record.chunk, record.slot);
      if (unlinkat(lock.directory(), name.c_str(), 0) == 0)
        removedNames->push_back(one.canonical.empty() ? name : one.canonical);
      return;
    }
    // Files of processes gone: liveness files nobody locks, and half-made ones.
    // (Opened without waiting: a FIFO of that name would wait for a
    // writer, with the lock held.)
    if (StartsWith(name, "inc-") || StartsWith(name, "tmp-")) {
      UniqueFd fd(openat(lock.directory(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!fd.valid() || CheckSemFile(fd.get()) != NO_ERROR) {
        NoteIfUnfit(lock.directory(), name, skipped);
        return;
      }
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      if (fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK &&
          unlinkat(lock.directory(), name.c_str(), 0) == 0)
        removedNames->push_back(name);
      return;
    }
    if (IsOtherNamespaceFile(name)) NoteIfUnfit(lock.directory(), name, skipped);
  });
  if (rc != NO_ERROR) return rc;
  // Slots whose name files are already gone, and chunk files with no
  // live slot: one chunk file, or a run of missing ones, per lock.
  for (uint32_t c = 0; c < kMaxSemChunks;) {
    SemNamespaceLock lock;
    rc = lock.Acquire(kSemReportLockMs);
    if (rc != NO_ERROR) return rc;
    for (uint32_t missing = 0; c < kMaxSemChunks && missing < kMissingChunksPerLock; ++missing)
      if (SemChunks::SweepChunk(lock, c++)) break;
  }
  return NO_ERROR;
}

}  // namespace torvisk::platform
