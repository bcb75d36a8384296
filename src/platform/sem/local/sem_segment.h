// SPDX-License-Identifier: MIT
// One named semaphore as this process holds it: its name file and the slot
// of its shared state in a chunk, shared by all the process's handles to
// it, held through the slot's byte lock.
//
// Lifetime: the semaphore exists while some process holds its slot. Under
// the namespace lock a creator or opener that finds the name's slot held
// by nobody treats it as gone (its processes died): create starts afresh,
// open removes it. The process that drops its last reference frees the
// slot and removes the name file when nobody else holds it. Stale slots
// of names nobody asks for again are freed a few at a time by the creates
// and opens of every process, which sweep all chunks in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_namespace.h"

namespace torvisk::platform::local::internal {

class SemSegment {
 public:
  using StateInit = std::function<void(void* state)>;
  // Asked before the slot goes: true to keep it (see the destructor).
  using KeepCheck = bool (*)(void* state);

  // Creates the named semaphore. ERROR_DUPLICATE_NAME when it exists (also
  // when another live name has the same hash), ERROR_ACCESS_DENIED for a
  // namespace or file that fails the checks, ERROR_INVALID_DATA for a live
  // file of another layout, ERROR_NOT_ENOUGH_MEMORY when no slot can be
  // had, ERROR_TOO_MANY_OPEN_FILES, and the namespace lock's failures.
  static uint32_t Create(SemKind kind, const std::string& canonical, const StateInit& init,
                         KeepCheck keep, std::shared_ptr<SemSegment>* out);
  // Opens an existing one: ERROR_SEM_NOT_FOUND when nobody has it open,
  // else as Create.
  static uint32_t Open(SemKind kind, const std::string& canonical, KeepCheck keep,
                       std::shared_ptr<SemSegment>* out);

  SemSegment(const SemSegment&) = delete;
  SemSegment& operator=(const SemSegment&) = delete;
  // Lets the slot go. A mutex that a thread of this process still owns
  // (KeepCheck) keeps it until the process ends: the thread's exit hook
  // writes to it.
  ~SemSegment();

  void* state() const { return state_; }
  SemKind kind() const { return kind_; }
  // True once the chunk's file was damaged (shrunk, truncated, overwritten)
  // under us: the state is not the shared one any more. One load.
  bool broken() const { return seal_.broken(); }
  SemSeal seal() const { return seal_; }

 private:
  SemSegment(SemKind kind, std::string fileName, uint32_t chunk, uint32_t slot,
             uint32_t generation, KeepCheck keep);

  SemKind kind_;
  std::string fileName_;
  uint32_t chunk_;
  uint32_t slot_;
  uint32_t generation_;  // the slot's, as the name file records it
  void* state_;
  SemSeal seal_;
  KeepCheck keep_;
};

// Closes every segment still open from module end and process exit waits
// for the namespace lock this long at most.
void SetSemExitInProgress();
// The lock was not to be had at exit: the closes that follow do not wait.
void SetSemExitWaitSpent();

}  // namespace torvisk::platform::local::internal
