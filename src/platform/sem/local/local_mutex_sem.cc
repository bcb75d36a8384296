// SPDX-License-Identifier: MIT
// The local backend's 32-bit mutex semaphores, named (shared by every
// process of the user) or anonymous (private to the process).
#include <memory>
#include <new>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/local/local_backend.h"
#include "platform/sem/local/mutex_state.h"
#include "platform/sem/local/sem_segment.h"

namespace torvisk::platform::local {

using namespace internal;  // the backend's own parts

namespace {

// What one handle holds: the shared segment of a named mutex, or the
// process-private state of an anonymous one.
class LocalMutexSem : public MutexSem {
 public:
  explicit LocalMutexSem(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)),
        state_(static_cast<MutexState*>(segment_->state())),
        seal_(segment_->seal()) {}
  explicit LocalMutexSem(MutexState* privateState)
      : state_(privateState), seal_(SemSeal::Private()), private_(true) {
    InitMutexState(state_, false);
  }
  LocalMutexSem(const LocalMutexSem&) = delete;
  LocalMutexSem& operator=(const LocalMutexSem&) = delete;
  ~LocalMutexSem() override {
    if (!private_) return;  // the segment decides for itself
    // A thread of ours may still own it: its exit hook will write here.
    if (MutexHeldInThisProcess(state_)) return;
    DestroyMutexState(state_);
    delete state_;
  }

  uint32_t Request(uint32_t timeoutMs) override {
    if (seal_.broken()) return ERROR_INVALID_DATA;
    uint32_t rc = RequestMutex(state_, timeoutMs);
    if (seal_.broken()) {
      // Damaged while we waited: what we got is no mutual exclusion.
      if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) ReleaseMutex(state_);
      return ERROR_INVALID_DATA;
    }
    return rc;
  }
  // A damaged state is not touched, and nothing read from it is reported.
  uint32_t Release() override {
    if (seal_.broken()) return ERROR_INVALID_DATA;
    return Checked(ReleaseMutex(state_));
  }
  uint32_t Query(uint32_t* pid, uint32_t* tid, uint32_t* count) override {
    uint32_t rc = seal_.broken() ? ERROR_INVALID_DATA : Checked(QueryMutex(state_, pid, tid, count));
    if (rc == ERROR_INVALID_DATA) {
      if (pid) *pid = 0;
      if (tid) *tid = 0;
      if (count) *count = 0;
    }
    return rc;
  }
  uint32_t QueryCaller(bool* callerOwns) override {
    *callerOwns = MutexOwnedByCaller(state_);
    return Checked(NO_ERROR);
  }
  uint32_t Fence(bool, uint64_t* token) override {
    uint64_t fence = MutexFenceToken(state_);
    uint32_t rc = Checked(NO_ERROR);
    if (rc == NO_ERROR) *token = fence;
    return rc;
  }
  bool BusyForClose() override { return MutexOwnedByCaller(state_) && !seal_.broken(); }

 private:
  // The shared state is gone from under us (its chunk was damaged): report
  // that rather than the result of working on a stand-in.
  uint32_t Checked(uint32_t rc) const { return seal_.broken() ? ERROR_INVALID_DATA : rc; }

  std::shared_ptr<SemSegment> segment_;
  MutexState* state_;
  SemSeal seal_;
  bool private_ = false;
};

uint32_t Made(LocalMutexSem* made, std::shared_ptr<MutexSem>* out) {
  if (!made) return ERROR_NOT_ENOUGH_MEMORY;
  out->reset(made);
  return NO_ERROR;
}

}  // namespace

uint32_t CreateMutexSem(const std::string* canonical, bool initiallyOwned,
                        std::shared_ptr<MutexSem>* out) {
  if (canonical == nullptr) {
    auto* state = new (std::nothrow) MutexState;
    if (!state) return ERROR_NOT_ENOUGH_MEMORY;
    auto* made = new (std::nothrow) LocalMutexSem(state);
    if (!made) {
      delete state;
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (initiallyOwned) RequestMutex(state, SEM_IMMEDIATE_RETURN);  // new: free
    return Made(made, out);
  }
  std::shared_ptr<SemSegment> segment;
  // Taken while the namespace is still locked, so no opener comes first.
  auto init = [initiallyOwned](void* state) {
    InitMutexState(static_cast<MutexState*>(state), true);
    if (initiallyOwned) RequestMutex(static_cast<MutexState*>(state), SEM_IMMEDIATE_RETURN);
  };
  uint32_t rc =
      SemSegment::Create(SemKind::kMutex, *canonical, init, MutexHeldInThisProcess, &segment);
  if (rc != NO_ERROR) return rc;
  return Made(new (std::nothrow) LocalMutexSem(std::move(segment)), out);
}

uint32_t OpenMutexSem(const std::string& canonical, std::shared_ptr<MutexSem>* out) {
  std::shared_ptr<SemSegment> segment;
  uint32_t rc = SemSegment::Open(SemKind::kMutex, canonical, MutexHeldInThisProcess, &segment);
  if (rc != NO_ERROR) return rc;
  return Made(new (std::nothrow) LocalMutexSem(std::move(segment)), out);
}

}  // namespace torvisk::platform::local
