// SPDX-License-Identifier: MIT
// DosCreateMutexSem and friends: 32-bit mutex semaphores, named (shared by
// every process of the user) or anonymous (private to the process).
#include <memory>
#include <new>
#include <string>

#include "platform/sem/local/mutex_core.h"
#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_dispatch.h"
#include "platform/sem/sem_handles.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_segment.h"
#include "platform/sem/semaphores.h"

namespace torvisk::platform {
namespace {

// What one handle holds: the shared segment of a named mutex, or the
// process-private state of an anonymous one.
class MutexObject {
 public:
  // The members are built in declaration order, so segment_ has already taken over the pointer
  // when state_ and broken_ are read from it. They must go through segment_, not the parameter,
  // which is empty by then.
  explicit MutexObject(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)),
        state_(static_cast<MutexState*>(segment_->state())),
        broken_(segment_->brokenFlag()) {}
  // Takes ownership of privateState. NeverBroken() supplies a flag to point at, so Checked() needs
  // no null test for an anonymous mutex.
  explicit MutexObject(MutexState* privateState)
      : state_(privateState), broken_(SemSegment::NeverBroken()), private_(true) {
    // The state arrives straight from new with nothing set up; no request may reach it before this
    // call.
    InitMutexState(state_, false);
  }
  // A copy of an anonymous mutex's object would destroy and delete the same state twice.
  MutexObject(const MutexObject&) = delete;
  MutexObject& operator=(const MutexObject&) = delete;
  ~MutexObject() {
    // segment_ drops its reference by itself after this body.
    if (!private_) return;  // the segment decides for itself
    // A thread of ours may still own it: its robust-list links point here.
    if (MutexHeldInThisProcess(state_)) return;
    DestroyMutexState(state_);
    delete state_;
  }

  MutexState* state() const { return state_; }
  // The shared state is gone from under us (its file was shrunk): report
  // that rather than the result of working on a stand-in.
  uint32_t Checked(uint32_t rc) const { return *broken_ ? ERROR_INVALID_DATA : rc; }
  const volatile uint8_t* brokenFlag() const { return broken_; }

 private:
  // Keeps the segment referenced for as long as state_ and broken_ are in use; null for an
  // anonymous mutex. It must stay declared ahead of them, because their initialisers read it.
  std::shared_ptr<SemSegment> segment_;
  MutexState* state_;
  // Volatile, so that each check reads the flag afresh: it can change while the object exists.
  const volatile uint8_t* broken_;
  bool private_ = false;
};

// Null means the handle is no mutex in this process's table; the entry points below then pass it
// on to their Cluster counterpart, whose result is returned as it is.
MutexObject* FindMutex(HMTX handle) {
  return SemHandles().FindAs<MutexObject>(SemHandleKind::kMutex, handle);
}

// Handle number 0 stands for a failed insert. *handle is written on success only, so a failing
// caller keeps its old value.
uint32_t Register(std::shared_ptr<MutexObject> object, HMTX* handle) {
  uint32_t number = SemHandles().Insert(SemHandleKind::kMutex, std::move(object));
  if (number == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *handle = number;
  return NO_ERROR;
}


}  // namespace
}  // namespace torvisk::platform

using namespace torvisk::platform;

uint32_t DosCreateMutexSem(const char* name, HMTX* handle, uint32_t attributes,
                           uint32_t initiallyOwned) {
  // DC_SEM_SHARED is the one attribute bit accepted. A named mutex is set up as shared with or
  // without it.
  if (handle == nullptr || (attributes & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<MutexObject> object;
  if (name == nullptr) {
    // Without a name no other process could reach it here.
    if (attributes & DC_SEM_SHARED) return ERROR_INVALID_PARAMETER;
    auto* state = new (std::nothrow) MutexState;
    if (!state) return ERROR_NOT_ENOUGH_MEMORY;
    object = std::shared_ptr<MutexObject>(new (std::nothrow) MutexObject(state));
    if (!object) {
      // The constructor never ran, so nobody owns the state yet and it was never initialised: a
      // plain delete is enough.
      delete state;
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (initiallyOwned) RequestMutex(object->state(), SEM_IMMEDIATE_RETURN);  // new: free
  } else {
    std::string canonical;
    uint32_t rc = CanonicalSemName(SemKind::kMutex, name, &canonical);
    if (rc != NO_ERROR) return rc;
    // Decided before any local segment is made, so a name belongs to one side only; the cluster
    // call fills in the handle itself.
    if (ClusterOwnsName(SemKind::kMutex, canonical))
      return ClusterCreateMutexSem(canonical, handle, initiallyOwned != 0);
    std::shared_ptr<SemSegment> segment;
    // Taken while the namespace is still locked, so no opener comes first.
    auto init = [initiallyOwned](void* state) {
      InitMutexState(static_cast<MutexState*>(state), true);
      if (initiallyOwned) RequestMutex(static_cast<MutexState*>(state), SEM_IMMEDIATE_RETURN);
    };
    rc = SemSegment::Create(SemKind::kMutex, canonical, init, MutexHeldInThisProcess, &segment);
    if (rc != NO_ERROR) return rc;
    object = std::shared_ptr<MutexObject>(new (std::nothrow) MutexObject(std::move(segment)));
    if (!object) return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Passes a copy of the pointer, not a move, because the next line still needs the object if
  // registering fails.
  uint32_t rc = Register(object, handle);
  // Must come before the object goes: the destructor leaves an anonymous state allocated while a
  // thread of this process owns it.
  if (rc != NO_ERROR && initiallyOwned) ReleaseMutex(object->state());
  return rc;
}

uint32_t DosOpenMutexSem(const char* name, HMTX* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kMutex, name, &canonical);
  if (rc != NO_ERROR) return rc;
  if (ClusterOwnsName(SemKind::kMutex, canonical)) return ClusterOpenMutexSem(canonical, handle);
  std::shared_ptr<SemSegment> segment;
  rc = SemSegment::Open(SemKind::kMutex, canonical, MutexHeldInThisProcess, &segment);
  if (rc != NO_ERROR) return rc;
  auto object = std::shared_ptr<MutexObject>(new (std::nothrow) MutexObject(std::move(segment)));
  if (!object) return ERROR_NOT_ENOUGH_MEMORY;
  return Register(std::move(object), handle);
}

uint32_t DosRequestMutexSem(HMTX handle, uint32_t timeoutMs) {
  auto object = FindMutex(handle);
  if (!object) return ClusterRequestMutexSem(handle, timeoutMs);
  // The operation runs first and the flag is read afterwards, so a break that happens during the
  // request, even a long wait, replaces its result.
  return object->Checked(RequestMutex(object->state(), timeoutMs));
}

uint32_t DosReleaseMutexSem(HMTX handle) {
  auto object = FindMutex(handle);
  if (!object) return ClusterReleaseMutexSem(handle);
  return object->Checked(ReleaseMutex(object->state()));
}

uint32_t DosCloseMutexSem(HMTX handle) {
  auto object = FindMutex(handle);
  if (!object) return ClusterCloseMutexSem(handle);
  // Only the calling thread's own hold refuses the close; another thread's does not. The flag is
  // read after the ownership test, so if the state has gone, whatever that test saw cannot keep
  // the handle open.
  if (MutexOwnedByCaller(object->state()) && !*object->brokenFlag()) return ERROR_SEM_BUSY;
  // The last reference may go here, removing the semaphore's file.
  return SemHandles().Remove(SemHandleKind::kMutex, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

uint32_t DosQueryMutexSem(HMTX handle, PID* ownerPid, TID* ownerTid, uint32_t* requestCount) {
  auto object = FindMutex(handle);
  if (!object) return ClusterQueryMutexSem(handle, ownerPid, ownerTid, requestCount);
  return object->Checked(QueryMutex(object->state(), ownerPid, ownerTid, requestCount));
}

// The outputs are zeroed before anything can fail, and either may be null. For a local mutex
// confirm has no effect; it matters to the cluster call alone.
uint32_t DosQueryMutexSemFence(HMTX handle, bool confirm, uint32_t* callerOwns, uint64_t* token) {
  auto object = FindMutex(handle);
  if (callerOwns) *callerOwns = 0;
  if (token) *token = 0;
  if (!object) return ClusterQueryMutexSemFence(handle, confirm, callerOwns, token);
  // Read once, so both outputs agree: fence 7 gives callerOwns 1 and token 7, fence 0 gives 0 and
  // 0. If the state is broken, the value is dropped and the zeros stay.
  uint64_t fence = MutexFenceToken(object->state());
  uint32_t rc = object->Checked(NO_ERROR);
  if (rc != NO_ERROR) return rc;
  if (callerOwns) *callerOwns = fence != 0 ? 1 : 0;
  if (token) *token = fence;
  return NO_ERROR;
}

// With a null callerOwns this still tells whether the handle is known and its state intact.
uint32_t DosQueryMutexSemCaller(HMTX handle, uint32_t* callerOwns) {
  auto object = FindMutex(handle);
  if (callerOwns) *callerOwns = 0;
  if (!object) return ClusterQueryMutexSemCaller(handle, callerOwns);
  if (callerOwns) *callerOwns = MutexOwnedByCaller(object->state()) ? 1 : 0;
  return object->Checked(NO_ERROR);
}
