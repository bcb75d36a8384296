#include "platform/sem/local/sem_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/os2_types.h"
#include "platform/sem/local/event_core.h"
#include "platform/sem/local/mutex_core.h"
#include "platform/sem/local/sem_chunks.h"
#include "platform/sem/local/sem_header.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/system_sem16_state.h"
#include "platform/unique_fd.h"

namespace torvisk::platform {
namespace {

// The OFD read locks on each byte of each file: one per process that has
// the slot open. Keyed by (device as the kernel prints it, inode, offset).
using LockKey = std::pair<std::pair<std::string, unsigned long long>, long long>;
using LockCounts = std::map<LockKey, int>;

// "MAJOR:MINOR" in hex, as /proc/locks names a device.
std::string DeviceText(dev_t device) {
  char text[32];
  snprintf(text, sizeof text, "%02x:%02x", major(device), minor(device));
  return text;
}

LockCounts ReadLockCountsOnce() {
  LockCounts counts;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: OFDLCK ADVISORY  READ -1 00:1a:1234 4160 4160"
    std::istringstream in(line);
    std::string number, type, advisory, mode, pid, device, start, end;
    if (!(in >> number >> type >> advisory >> mode >> pid >> device >> start >> end)) continue;
    if (type != "OFDLCK" || mode != "READ") continue;
    size_t colon = device.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long long inode = strtoull(device.c_str() + colon + 1, nullptr, 10);
    std::string deviceText = device.substr(0, colon);
    long long from = atoll(start.c_str());
    long long to = end == "EOF" ? from : atoll(end.c_str());
    // Merged runs of one holder cover several slots.
    for (long long offset = from; offset <= to && offset - from < (1 << 22); ++offset)
      if (offset >= static_cast<long long>(kSemChunkHeaderSize) &&
          (offset - static_cast<long long>(kSemChunkHeaderSize)) % kSemSlotSize == 0)
        counts[{{deviceText, inode}, offset}]++;
  }
  return counts;
}

// The kernel writes /proc/locks a page at a time and lets go of its lock in
// between, so while other processes take and drop locks a reading may list
// one twice or miss one. Three readings, and for each byte the middle
// count of the three.
LockCounts ReadLockCounts() {
  LockCounts readings[3];
  for (LockCounts& r : readings) r = ReadLockCountsOnce();
  LockCounts counts;
  for (const LockCounts& r : readings)
    for (const auto& [key, n] : r) {
      (void)n;
      if (counts.count(key)) continue;
      int a = readings[0].count(key) ? readings[0].at(key) : 0;
      int b = readings[1].count(key) ? readings[1].at(key) : 0;
      int c = readings[2].count(key) ? readings[2].at(key) : 0;
      counts[key] = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
  return counts;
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

enum class Found { kLive, kStale, kUnreadable };

// Reads one name file and its slot into *out.
Found ReadOne(int directory, const char* fileName, SemKind kind, const LockCounts& counts,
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
  if (SemChunks::Map(directory, record.chunk, false) != NO_ERROR) return Found::kStale;
  SemSlotHeader* slot = SemChunks::Slot(record.chunk, record.slot);
  if (!SemChunks::Used(record.chunk, record.slot) || slot->kind != static_cast<uint16_t>(kind) ||
      slot->generation.load() != record.generation)
    return Found::kStale;
  char chunkName[32];
  SemChunks::ChunkFileName(record.chunk, chunkName);
  struct stat st;
  if (fstatat(directory, chunkName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    auto it = counts.find({{DeviceText(st.st_dev), static_cast<unsigned long long>(st.st_ino)},
                           static_cast<long long>(SemSlotOffset(record.slot))});
    out->openCount = it == counts.end() ? 0 : it->second;
  }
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

template <typename Visit>
uint32_t ForEachNameFile(SemNamespaceLock& lock, Visit visit) {
  UniqueFd listing(openat(lock.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return ERROR_ACCESS_DENIED;
  DIR* dir = fdopendir(listing.get());
  if (!dir) return ERROR_ACCESS_DENIED;
  listing.release();
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) visit(name);
  return NO_ERROR;
}

}  // namespace

uint32_t ReportSemaphores(std::vector<SemReport>* out) {
  out->clear();
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire(kSemReportLockMs);
  if (rc != NO_ERROR) return rc;
  LockCounts counts = ReadLockCounts();
  rc = ForEachNameFile(lock, [&](const std::string& name) {
    SemKind kind;
    if (!KindOfFile(name.c_str(), &kind)) return;
    SemReport one;
    SemNameRecord record;
    if (ReadOne(lock.directory(), name.c_str(), kind, counts, &one, &record) == Found::kUnreadable)
      return;
    if (one.canonical.empty()) return;
    out->push_back(std::move(one));
  });
  std::sort(out->begin(), out->end(), [](const SemReport& a, const SemReport& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.canonical < b.canonical;
  });
  return rc;
}

uint32_t ReportSemaphore(SemKind kind, const std::string& name, SemReport* out) {
  if (name.find('\0') != std::string::npos) return ERROR_INVALID_NAME;
  std::string canonical;
  uint32_t rc = CanonicalSemName(kind, name.c_str(), &canonical);
  if (rc != NO_ERROR) return rc;
  SemNamespaceLock lock;
  rc = lock.Acquire(kSemReportLockMs);
  if (rc != NO_ERROR) return rc;
  std::string fileName = SemFileName(kind, canonical);
  SemNameRecord record;
  Found found = ReadOne(lock.directory(), fileName.c_str(), kind, ReadLockCounts(), out, &record);
  if (found == Found::kUnreadable || out->canonical != canonical) {
    struct stat st;
    if (fstatat(lock.directory(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        found == Found::kUnreadable)
      return ERROR_ACCESS_DENIED;
    return ERROR_SEM_NOT_FOUND;
  }
  return NO_ERROR;
}

uint32_t CleanStaleSemaphores(std::vector<std::string>* removedNames) {
  removedNames->clear();
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire(kSemReportLockMs);
  if (rc != NO_ERROR) return rc;
  LockCounts counts = ReadLockCounts();
  rc = ForEachNameFile(lock, [&](const std::string& name) {
    SemKind kind;
    if (KindOfFile(name.c_str(), &kind)) {
      SemReport one;
      SemNameRecord record{};
      Found found = ReadOne(lock.directory(), name.c_str(), kind, counts, &one, &record);
      if (found != Found::kStale) return;
      if (!one.canonical.empty() && SemChunks::Map(lock.directory(), record.chunk, false) == NO_ERROR &&
          SemChunks::Used(record.chunk, record.slot) && !SemChunks::Held(record.chunk, record.slot) &&
          SemChunks::Slot(record.chunk, record.slot)->generation.load() == record.generation)
        SemChunks::Free(lock, record.chunk, record.slot);
      if (unlinkat(lock.directory(), name.c_str(), 0) == 0)
        removedNames->push_back(one.canonical.empty() ? name : one.canonical);
      return;
    }
    // Files of processes gone: liveness files nobody locks, and half-made ones.
    if (name.compare(0, 4, "inc-") == 0 || name.compare(0, 4, "tmp-") == 0) {
      UniqueFd fd(openat(lock.directory(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      if (fd.valid() && CheckSemFile(fd.get()) == NO_ERROR &&
          fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK &&
          unlinkat(lock.directory(), name.c_str(), 0) == 0)
        removedNames->push_back(name);
    }
  });
  // Slots whose name files are already gone.
  uint32_t chunks = lock.index()->chunkCount;
  for (uint32_t c = 0; c < chunks && c < kMaxSemChunks; ++c) SemChunks::Map(lock.directory(), c, false);
  SemChunks::SweepSome(lock, static_cast<int>(std::min<uint64_t>(
                                 static_cast<uint64_t>(chunks) * kSemSlotsPerChunk, 1u << 30)));
  return rc;
}

}  // namespace torvisk::platform
