// The shared file of one named semaphore, as this process holds it: one
// open description with a shared OFD lock on the file and one mapping,
// shared by all the process's handles to the semaphore.
//
// Lifetime: the file exists while some process holds its shared lock.
// Under the namespace lock, a creator or opener and the process that drops
// its last reference probe with an exclusive lock on a fresh description;
// when the probe succeeds nobody holds the semaphore, and the file is
// reinitialised (create), removed (open, last close), or swept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"
#include "platform/sem/local/sem_namespace.h"

namespace torvisk::platform {

constexpr uint32_t kSemSegmentMagic = 0x54565348;  // "TVSH"
constexpr uint16_t kSemSegmentVersion = 1;
constexpr size_t kSemSegmentSize = 4096;
constexpr size_t kSemStateOffset = 512;

struct SemSegmentHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
  uint32_t nameLength;
  uint32_t reserved;
  char name[kMaxSemNameLength + 1];
};
static_assert(sizeof(SemSegmentHeader) <= kSemStateOffset, "header overlaps the state");

class SemSegment {
 public:
  using StateInit = std::function<void(void* state)>;
  // Asked before the mapping goes: true to keep it (see KeepForLifeOfProcess).
  using KeepCheck = bool (*)(void* state);

  // Creates the named semaphore. ERROR_DUPLICATE_NAME when it exists (also
  // when another live name has the same hash), ERROR_ACCESS_DENIED for a
  // namespace or file that fails the checks, ERROR_INVALID_DATA for a live
  // file of another layout, ERROR_NOT_ENOUGH_MEMORY when it cannot be sized
  // or mapped.
  static uint32_t Create(SemKind kind, const std::string& canonical, const StateInit& init,
                         KeepCheck keep, std::shared_ptr<SemSegment>* out);
  // Opens an existing one: ERROR_SEM_NOT_FOUND when nobody has it open,
  // else as Create.
  static uint32_t Open(SemKind kind, const std::string& canonical, KeepCheck keep,
                       std::shared_ptr<SemSegment>* out);

  // Removes every file of the namespace that no process holds.
  static void SweepStale(int directory);

  SemSegment(const SemSegment&) = delete;
  SemSegment& operator=(const SemSegment&) = delete;
  ~SemSegment();

  void* state() const { return static_cast<char*>(mapping_) + kSemStateOffset; }
  SemKind kind() const { return kind_; }

 private:
  SemSegment(SemKind kind, std::string fileName, UniqueFd fd, void* mapping, KeepCheck keep)
      : kind_(kind), fileName_(std::move(fileName)), fd_(std::move(fd)), mapping_(mapping),
        keep_(keep) {}

  SemKind kind_;
  std::string fileName_;
  UniqueFd fd_;
  void* mapping_;
  // When this says so at the end (a mutex that a thread of this process
  // still owns, whose robust-list links live in the mapping), the mapping
  // and the lock are kept until the process ends.
  KeepCheck keep_;
};

}  // namespace torvisk::platform
