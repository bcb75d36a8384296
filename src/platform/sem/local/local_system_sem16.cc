// SPDX-License-Identifier: MIT
// The local backend's 16-bit system semaphores. Set or clear,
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
#include "platform/sem/local/sem_segment.h"
#include "platform/sem/local/system_sem16_state.h"
#include "platform/sem/local/local_backend.h"
#include "platform/sem/sem_deadline.h"
#include "platform/stop_signal_watch.h"
#include "platform/sem/sem_process.h"

namespace torvisk::platform::local {

using namespace internal;  // the backend's own parts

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

uint32_t RequestState(SystemSem16State* s, int32_t timeoutMs, const SemSeal& seal) {
  uint64_t me = SemIncarnation();
  uint64_t holder = s->holder.load();
  if (holder == me) return NO_ERROR;  // this process holds it already
  // Nobody judges us gone while we hold it: the chunk's slot we hold comes
  // with the lock that says we live.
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
    if (!SemIncarnationAlive(holder, s)) {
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
    // A damaged state tells nothing of the holder: the wait ends.
    if (seal.broken()) return ERROR_INVALID_DATA;
  }
}

uint32_t ClearState(SystemSem16State* s) {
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

class LocalSystemSem16 : public SystemSem16 {
 public:
  explicit LocalSystemSem16(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)), state_(static_cast<SystemSem16State*>(segment_->state())) {}

  uint32_t Request(int32_t timeoutMs) override {
    if (segment_->broken()) return ERROR_INVALID_DATA;
    uint32_t rc = RequestState(state_, timeoutMs, segment_->seal());
    if (segment_->broken()) {
      // Damaged meanwhile: what it took is no hold.
      if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) ClearState(state_);
      return ERROR_INVALID_DATA;
    }
    return rc;
  }
  uint32_t Clear() override {
    if (segment_->broken()) return ERROR_INVALID_DATA;
    return ClearState(state_);
  }
  uint32_t Fence(bool, uint64_t* token) override {
    bool holds = state_->holder.load() == SemIncarnation();
    uint64_t fence = state_->holderChanges.load(std::memory_order_relaxed);
    if (segment_->broken()) return ERROR_INVALID_DATA;
    if (holds) *token = fence;
    return NO_ERROR;
  }
  bool BusyForClose() override {
    // use_count 1: no other handle of this process shares the semaphore.
    return state_->holder.load() == SemIncarnation() && segment_.use_count() == 1 &&
           !segment_->broken();
  }

 private:
  std::shared_ptr<SemSegment> segment_;
  SystemSem16State* state_;
};

uint32_t Made(std::shared_ptr<SemSegment> segment, std::shared_ptr<SystemSem16>* out) {
  auto* made = new (std::nothrow) LocalSystemSem16(std::move(segment));
  if (!made) return ERROR_NOT_ENOUGH_MEMORY;
  out->reset(made);
  return NO_ERROR;
}

}  // namespace

uint32_t CreateSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out) {
  std::shared_ptr<SemSegment> segment;
  uint32_t rc = SemSegment::Create(SemKind::kSystem16, canonical, InitState, nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Made(std::move(segment), out);
}

uint32_t OpenSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out) {
  std::shared_ptr<SemSegment> segment;
  uint32_t rc = SemSegment::Open(SemKind::kSystem16, canonical, nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Made(std::move(segment), out);
}

}  // namespace torvisk::platform::local
