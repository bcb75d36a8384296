// DosCreateSem and friends: the 16-bit system semaphores. Set or clear,
// held by a process (any of its threads may clear it). The futex word holds
// the holder's process id; its start time beside it tells a holder that
// died (and whose id was reused) from one that lives.
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "platform/sem/futex.h"
#include "platform/os2_types.h"
#include "platform/sem/sem_deadline.h"
#include "platform/sem/sem_handles.h"
#include "platform/sem/sem_interrupt.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/sem_process.h"
#include "platform/sem/local/sem_segment.h"
#include "platform/sem/semaphores.h"

namespace torvisk::platform {
namespace {

struct SystemSem16State {
  std::atomic<uint32_t> owner;  // holder's process id; 0 when clear
  uint32_t reserved;
  // Holder's start time, or 0 while it is being handed over. Zeroed before
  // the owner word changes, written by the new holder after.
  std::atomic<uint64_t> ownerStart;
};

// Death is not announced: a waiter looks at the holder this often.
constexpr uint64_t kOwnerCheckMs = 50;

void InitState(void* p) {
  auto* s = static_cast<SystemSem16State*>(p);
  new (&s->owner) std::atomic<uint32_t>(0);
  s->reserved = 0;
  new (&s->ownerStart) std::atomic<uint64_t>(0);
}

uint64_t OwnStartTime() {
  static std::atomic<uint32_t> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  uint32_t pid = SemCurrentPid();
  if (cachedPid.load() != pid) {
    cachedStart.store(SemProcessStartTime(pid));
    cachedPid.store(pid);
  }
  return cachedStart.load();
}

// True when the holder has ended, or its id now names a later process.
// *recorded is the start time the decision used.
bool HolderIsGone(const SystemSem16State* s, uint32_t holder, uint64_t* recorded) {
  if (holder == SemCurrentPid()) return false;
  *recorded = s->ownerStart.load();
  uint64_t actual = SemProcessStartTime(holder);
  return actual == 0 || (*recorded != 0 && *recorded != actual);
}

// Takes the semaphore when it is clear.
bool TakeClear(SystemSem16State* s) {
  uint32_t expected = 0;
  if (!s->owner.compare_exchange_strong(expected, SemCurrentPid())) return false;
  s->ownerStart.store(OwnStartTime());
  return true;
}

// Takes it over from a holder that is gone. The start time is cleared
// first, and only if it is still the one judged, so a waiter never pairs a
// new holder with the old holder's start time.
bool TakeFromGone(SystemSem16State* s, uint32_t holder, uint64_t recorded) {
  if (!s->ownerStart.compare_exchange_strong(recorded, 0)) return false;
  if (!s->owner.compare_exchange_strong(holder, SemCurrentPid())) return false;
  s->ownerStart.store(OwnStartTime());
  return true;
}

uint32_t Request(SystemSem16State* s, int32_t timeoutMs) {
  SemDeadline deadline =
      timeoutMs < 0 ? SemDeadline::Indefinite() : SemDeadline::AfterMs(static_cast<uint64_t>(timeoutMs));
  std::unique_ptr<StopSignalWatch> watch;
  for (;;) {
    uint32_t holder = s->owner.load();
    if (holder == 0) {
      if (TakeClear(s)) return NO_ERROR;
      continue;
    }
    uint64_t recorded = 0;
    if (HolderIsGone(s, holder, &recorded)) {
      if (TakeFromGone(s, holder, recorded)) return ERROR_SEM_OWNER_DIED;
      continue;
    }
    if (timeoutMs == 0 || deadline.expired()) return ERROR_TIMEOUT;
    if (!watch) {
      watch.reset(new (std::nothrow) StopSignalWatch);
      if (!watch) return ERROR_NOT_ENOUGH_MEMORY;
    }
    FutexWaitResult r = FutexWaitUntil(&s->owner, holder, deadline.SliceEnd(kOwnerCheckMs));
    if (r != FutexWaitResult::kWoken && watch->stopRequested()) return ERROR_INTERRUPT;
  }
}

class SystemSem16Object {
 public:
  explicit SystemSem16Object(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)), state_(static_cast<SystemSem16State*>(segment_->state())) {}
  SystemSem16State* state() const { return state_; }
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
  std::shared_ptr<SemSegment> segment;
  rc = SemSegment::Open(SemKind::kSystem16, canonical, nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Register(std::move(segment), handle);
}

uint32_t DosSemRequest(HSEM handle, int32_t timeoutMs) {
  auto object = FindSem(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  return Request(object->state(), timeoutMs);
}

uint32_t DosSemClear(HSEM handle) {
  auto object = FindSem(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  SystemSem16State* s = object->state();
  uint32_t holder = s->owner.load();
  if (holder == 0) return NO_ERROR;
  if (holder != SemCurrentPid()) return ERROR_NOT_OWNER;
  s->ownerStart.store(0);
  s->owner.store(0);
  FutexWake(&s->owner, 1);
  return NO_ERROR;
}

uint32_t DosCloseSem(HSEM handle) {
  auto object = FindSem(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  // The process's last handle to a semaphore it holds: nobody could clear it.
  if (object->state()->owner.load() == SemCurrentPid() && object->lastInProcess())
    return ERROR_SEM_BUSY;
  return SemHandles().Remove(SemHandleKind::kSystem16, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
