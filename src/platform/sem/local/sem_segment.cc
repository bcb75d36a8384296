#include "platform/sem/local/sem_segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/os2_types.h"

namespace torvisk::platform {
namespace {

// The segments this process has open, by file name. Used only under the
// namespace lock. Never destroyed: the last references may go in exit
// handlers or thread-exit destructors that run after static destruction.
std::map<std::string, std::weak_ptr<SemSegment>>& Registry() {
  static auto* registry = new std::map<std::string, std::weak_ptr<SemSegment>>;
  return *registry;
}

std::shared_ptr<SemSegment> FindOpen(const std::string& fileName) {
  auto it = Registry().find(fileName);
  return it == Registry().end() ? nullptr : it->second.lock();
}

// True when no process holds the file: an exclusive lock on a fresh
// description succeeds only then (our own holds conflict too).
bool NobodyHolds(int directory, const char* fileName) {
  UniqueFd probe(openat(directory, fileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!probe.valid()) return false;
  if (CheckSemFile(probe.get()) != NO_ERROR) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(probe.get(), F_OFD_SETLK, &lock) == 0;
}

bool TakeSharedLock(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

class Mapping {
 public:
  uint32_t Map(int fd) {
    void* p = mmap(nullptr, kSemSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    address_ = p;
    return NO_ERROR;
  }
  ~Mapping() {
    if (address_) munmap(address_, kSemSegmentSize);
  }
  SemSegmentHeader* header() const { return static_cast<SemSegmentHeader*>(address_); }
  void* release() { return std::exchange(address_, nullptr); }

 private:
  void* address_ = nullptr;
};

enum class HeaderMatch { kSame, kOtherName, kBadLayout };

HeaderMatch CompareHeader(int fd, const SemSegmentHeader* header, SemKind kind,
                          const std::string& canonical) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(kSemSegmentSize))
    return HeaderMatch::kBadLayout;
  if (header->magic != kSemSegmentMagic || header->version != kSemSegmentVersion ||
      header->kind != static_cast<uint16_t>(kind) || header->nameLength > kMaxSemNameLength)
    return HeaderMatch::kBadLayout;
  if (header->nameLength != canonical.size() ||
      memcmp(header->name, canonical.data(), canonical.size()) != 0)
    return HeaderMatch::kOtherName;
  return HeaderMatch::kSame;
}

// Sizes the file before it is mapped, so the mapping never reaches past
// its end.
uint32_t SizeFile(int fd) {
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, kSemSegmentSize) != 0)
    return ERROR_NOT_ENOUGH_MEMORY;
  return NO_ERROR;
}

}  // namespace

uint32_t SemSegment::Create(SemKind kind, const std::string& canonical, const StateInit& init,
                            KeepCheck keep, std::shared_ptr<SemSegment>* out) {
  std::shared_ptr<SemSegment> existing;  // dropped after the lock is released
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire();
  if (rc != NO_ERROR) return rc;
  std::string fileName = SemFileName(kind, canonical);
  existing = FindOpen(fileName);
  if (existing) return ERROR_DUPLICATE_NAME;
  SweepStale(lock.directory());

  UniqueFd fd(openat(lock.directory(), fileName.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
  rc = CheckSemFile(fd.get());
  if (rc != NO_ERROR) return rc;

  Mapping mapping;
  if (NobodyHolds(lock.directory(), fileName.c_str())) {
    // New, or left behind by processes that are gone: start afresh.
    rc = SizeFile(fd.get());
    if (rc == NO_ERROR) rc = mapping.Map(fd.get());
    if (rc != NO_ERROR) {
      unlinkat(lock.directory(), fileName.c_str(), 0);
      return rc;
    }
    SemSegmentHeader* header = mapping.header();
    header->version = kSemSegmentVersion;
    header->kind = static_cast<uint16_t>(kind);
    header->nameLength = static_cast<uint32_t>(canonical.size());
    memcpy(header->name, canonical.data(), canonical.size());
    header->name[canonical.size()] = '\0';
    init(static_cast<char*>(static_cast<void*>(header)) + kSemStateOffset);
    header->magic = kSemSegmentMagic;
  } else {
    rc = mapping.Map(fd.get());
    if (rc != NO_ERROR) return rc;
    HeaderMatch match = CompareHeader(fd.get(), mapping.header(), kind, canonical);
    return match == HeaderMatch::kBadLayout ? ERROR_INVALID_DATA : ERROR_DUPLICATE_NAME;
  }
  if (!TakeSharedLock(fd.get())) {
    unlinkat(lock.directory(), fileName.c_str(), 0);
    return ERROR_ACCESS_DENIED;
  }
  std::shared_ptr<SemSegment> segment(
      new (std::nothrow) SemSegment(kind, fileName, std::move(fd), mapping.release(), keep));
  if (!segment) return ERROR_NOT_ENOUGH_MEMORY;
  Registry()[fileName] = segment;
  *out = std::move(segment);
  return NO_ERROR;
}

uint32_t SemSegment::Open(SemKind kind, const std::string& canonical, KeepCheck keep,
                          std::shared_ptr<SemSegment>* out) {
  std::shared_ptr<SemSegment> existing;
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire();
  if (rc != NO_ERROR) return rc;
  std::string fileName = SemFileName(kind, canonical);
  existing = FindOpen(fileName);
  if (existing) {
    *out = existing;
    return NO_ERROR;
  }
  UniqueFd fd(openat(lock.directory(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? ERROR_SEM_NOT_FOUND : ERROR_ACCESS_DENIED;
  rc = CheckSemFile(fd.get());
  if (rc != NO_ERROR) return rc;
  if (NobodyHolds(lock.directory(), fileName.c_str())) {
    // Left behind by processes that are gone: the semaphore no longer exists.
    unlinkat(lock.directory(), fileName.c_str(), 0);
    return ERROR_SEM_NOT_FOUND;
  }
  Mapping mapping;
  rc = mapping.Map(fd.get());
  if (rc != NO_ERROR) return rc;
  switch (CompareHeader(fd.get(), mapping.header(), kind, canonical)) {
    case HeaderMatch::kSame: break;
    case HeaderMatch::kOtherName: return ERROR_SEM_NOT_FOUND;
    case HeaderMatch::kBadLayout: return ERROR_INVALID_DATA;
  }
  if (!TakeSharedLock(fd.get())) return ERROR_ACCESS_DENIED;
  std::shared_ptr<SemSegment> segment(
      new (std::nothrow) SemSegment(kind, fileName, std::move(fd), mapping.release(), keep));
  if (!segment) return ERROR_NOT_ENOUGH_MEMORY;
  Registry()[fileName] = segment;
  *out = std::move(segment);
  return NO_ERROR;
}

void SemSegment::SweepStale(int directory) {
  int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (!IsSemFileName(entry->d_name)) continue;
    if (FindOpen(entry->d_name)) continue;
    if (NobodyHolds(directory, entry->d_name)) unlinkat(directory, entry->d_name, 0);
  }
  closedir(dir);
}

SemSegment::~SemSegment() {
  if (keep_ && keep_(state())) {
    // Deliberately kept: the mapping stays and the lock with it.
    fd_.release();
    return;
  }
  SemNamespaceLock lock;
  uint32_t rc = lock.Acquire();
  munmap(mapping_, kSemSegmentSize);
  if (rc != NO_ERROR) return;  // fd_ still closes; a later sweep removes the file
  auto it = Registry().find(fileName_);
  if (it != Registry().end() && it->second.expired()) Registry().erase(it);
  fd_.reset();
  if (NobodyHolds(lock.directory(), fileName_.c_str()))
    unlinkat(lock.directory(), fileName_.c_str(), 0);
}

}  // namespace torvisk::platform
