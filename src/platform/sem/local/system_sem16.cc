// SPDX-License-Identifier: MIT
// DosCreateSem and friends: the 16-bit system semaphores. Set or clear,
// held by a process (any of its threads may clear it, and a request through
// any of its handles finds it already held). The holder is recorded as its
// process incarnation in one 64-bit word, so a new process with a dead
// holder's pid, or a process of another pid namespace, is never taken for
// the holder; whether a holder still lives is asked of its liveness lock.
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/futex.h"
#include "platform/sem/local/sem_liveness.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_segment.h"
#include "platform/sem/local/system_sem16_state.h"
#include "platform/sem/sem_deadline.h"
#include "platform/sem/cluster/cluster_dispatch.h"
#include "platform/sem/sem_handles.h"
#include "platform/sem/sem_interrupt.h"
#include "platform/sem/sem_process.h"
#include "platform/sem/semaphores.h"

namespace torvisk::platform {
namespace {

constexpr uint32_t kSleepers = 1u << 31;

// Death is not announced: a waiter asks about the holder this often.
constexpr uint64_t kOwnerCheckMs = 50;

void InitState(void* p) {
  auto* s = static_cast<SystemSem16State*>(p);
  new (&s->holder) std::atomic<uint64_t>(0);
  new (&s->wake) std::atomic<uint32_t>(0);
  new (&s->holderPid) std::atomic<uint32_t>(0);
  new (&s->holderChanges) std::atomic<uint64_t>(0);
}

bool Take(SystemSem16State* s, uint64_t from) {
  uint64_t me = SemIncarnation();
  if (!s->holder.compare_exchange_strong(from, me)) return false;
  s->holderPid.store(SemCurrentPid(), std::memory_order_relaxed);
  s->holderChanges.fetch_add(1, std::memory_order_relaxed);
  return true;
}

uint32_t Request(SystemSem16State* s, int32_t timeoutMs) {
  uint64_t me = SemIncarnation();
  uint64_t holder = s->holder.load();
  if (holder == me) return NO_ERROR;  // this process holds it already
  // Nobody may judge us gone while we hold it.
  uint32_t rc = SemPublishLiveness();
  if (rc != NO_ERROR) return rc;
  SemDeadline deadline = timeoutMs < 0 ? SemDeadline::Indefinite()
                                       : SemDeadline::AfterMs(static_cast<uint64_t>(timeoutMs));
  std::unique_ptr<StopSignalWatch> watch;
  for (;;) {
    uint32_t seen = s->wake.load();
    holder = s->holder.load();
    if (holder == 0) {
      if (Take(s, 0)) return NO_ERROR;
      continue;
    }
    if (holder == me) return NO_ERROR;
    if (!SemIncarnationAlive(holder)) {
      if (Take(s, holder)) return ERROR_SEM_OWNER_DIED;
      continue;
    }
    if (timeoutMs == 0 || deadline.expired()) return ERROR_TIMEOUT;
    if (!watch) {
      watch.reset(new (std::nothrow) StopSignalWatch);
      if (!watch) return ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t marked = seen | kSleepers;
    if (!(seen & kSleepers) && !s->wake.compare_exchange_strong(seen, marked)) continue;
    FutexWaitResult r = FutexWaitUntil(&s->wake, marked, deadline.SliceEnd(kOwnerCheckMs));
    if (r != FutexWaitResult::kWoken && watch->stopRequested()) return ERROR_INTERRUPT;
  }
}

uint32_t Clear(SystemSem16State* s) {
  uint64_t holder = s->holder.load();
  if (holder == 0) return NO_ERROR;
  if (holder != SemIncarnation()) return ERROR_NOT_OWNER;
  s->holderPid.store(0, std::memory_order_relaxed);
  s->holder.store(0);
  uint32_t before = s->wake.load();
  while (!s->wake.compare_exchange_weak(before, (before + 1) & ~kSleepers)) {
  }
  if (before & kSleepers) FutexWake(&s->wake);
  return NO_ERROR;
}

class SystemSem16Object {
 public:
  explicit SystemSem16Object(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)), state_(static_cast<SystemSem16State*>(segment_->state())) {}
  SystemSem16State* state() const { return state_; }
  bool broken() const { return segment_->broken(); }
  // True when no other handle of this process shares the semaphore.
  bool lastInProcess() const { return segment_.use_count() == 1; }

 private:
  std::shared_ptr<SemSegment> segment_;
  SystemSem16State* state_;
};

SystemSem16Object* FindSem(HSEM handle) {
  return SemHandles().FindAs<SystemSem16Object>(SemHandleKind::kSystem16, handle);
}

uint32_t Register(std::shared_ptr<SemSegment> segment, HSEM* handle) {
  std::shared_ptr<SystemSem16Object> object(new (std::nothrow) SystemSem16Object(std::move(segment)));
  if (!object) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t number = SemHandles().Insert(SemHandleKind::kSystem16, std::move(object));
  if (number == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *handle = number;
  return NO_ERROR;
}

}  // namespace
}  // namespace torvisk::platform

using namespace torvisk::platform;

uint32_t DosCreateSem(uint32_t noExclusive, HSEM* handle, const char* name) {
  if (handle == nullptr || noExclusive > CSEM_PUBLIC) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kSystem16, name, &canonical);
  if (rc != NO_ERROR) return rc;
  if (ClusterOwnsName(SemKind::kSystem16, canonical)) return ClusterCreateSem(canonical, handle);
  std::shared_ptr<SemSegment> segment;
  rc = SemSegment::Create(SemKind::kSystem16, canonical, InitState, nullptr, &segment);
  if (rc == ERROR_DUPLICATE_NAME) return ERROR_ALREADY_EXISTS;
  if (rc != NO_ERROR) return rc;
  return Register(std::move(segment), handle);
}

uint32_t DosOpenSem(HSEM* handle, const char* name) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kSystem16, name, &canonical);
  if (rc != NO_ERROR) return rc;
  if (ClusterOwnsName(SemKind::kSystem16, canonical)) return ClusterOpenSem(canonical, handle);
  std::shared_ptr<SemSegment> segment;
  rc = SemSegment::Open(SemKind::kSystem16, canonical, nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Register(std::move(segment), handle);
}

uint32_t DosSemRequest(HSEM handle, int32_t timeoutMs) {
  auto object = FindSem(handle);
  if (!object) return ClusterSemRequest(handle, timeoutMs);
  uint32_t rc = Request(object->state(), timeoutMs);
  return object->broken() ? ERROR_INVALID_DATA : rc;
}

uint32_t DosSemClear(HSEM handle) {
  auto object = FindSem(handle);
  if (!object) return ClusterSemClear(handle);
  if (object->broken()) return ERROR_INVALID_DATA;
  return Clear(object->state());
}

uint32_t DosQuerySemFence(HSEM handle, bool confirm, uint32_t* callerHolds, uint64_t* token) {
  auto object = FindSem(handle);
  if (callerHolds) *callerHolds = 0;
  if (token) *token = 0;
  if (!object) return ClusterQuerySemFence(handle, confirm, callerHolds, token);
  SystemSem16State* s = object->state();
  bool holds = s->holder.load() == SemIncarnation();
  uint64_t fence = s->holderChanges.load(std::memory_order_relaxed);
  if (object->broken()) return ERROR_INVALID_DATA;
  if (holds && callerHolds) *callerHolds = 1;
  if (holds && token) *token = fence;
  return NO_ERROR;
}

uint32_t DosCloseSem(HSEM handle) {
  auto object = FindSem(handle);
  if (!object) return ClusterCloseSem(handle);
  // The process's last handle to a semaphore it holds: nobody could clear it.
  if (object->state()->holder.load() == SemIncarnation() && object->lastInProcess() &&
      !object->broken())
    return ERROR_SEM_BUSY;
  return SemHandles().Remove(SemHandleKind::kSystem16, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
