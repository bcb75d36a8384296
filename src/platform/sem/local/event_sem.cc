// SPDX-License-Identifier: MIT
// DosCreateEventSem and friends: 32-bit event semaphores, named (shared by
// every process of the user) or anonymous (private to the process).
#include <memory>
#include <new>
#include <string>

#include "platform/sem/local/event_core.h"
#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_dispatch.h"
#include "platform/sem/sem_handles.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_segment.h"
#include "platform/sem/semaphores.h"

namespace torvisk::platform {
namespace {

// Implements the event semaphore calls on top of a state block that lies either in a named shared
// segment or in private memory. EventObject hides that difference: it owns whichever backing it
// was given and hands out one state pointer. Create and open build such an object and register it
// for a handle; the other calls look the handle up, work on its state and pass the result through
// Checked. Names the cluster owns, and handles not found in the local table, go to the cluster's
// counterpart of the same call.
class EventObject {
 public:
  explicit EventObject(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)),
        state_(static_cast<EventState*>(segment_->state())),
        broken_(segment_->brokenFlag()) {}
  explicit EventObject(std::unique_ptr<EventState> privateState)
      : private_(std::move(privateState)), state_(private_.get()),
        broken_(SemSegment::NeverBroken()) {}

  EventState* state() const { return state_; }
  // The shared state is gone from under us (its file was shrunk): report
  // that rather than the result of working on a stand-in.
  uint32_t Checked(uint32_t rc) const { return *broken_ ? ERROR_INVALID_DATA : rc; }

 private:
  // The constructors read the owner after moving their argument into it, and members are
  // initialised in the order declared here. The two owners must therefore stay above state_ and
  // broken_.
  std::shared_ptr<SemSegment> segment_;
  std::unique_ptr<EventState> private_;
  // Points into whichever of the two owners is set and owns nothing itself.
  EventState* state_;
  const volatile uint8_t* broken_;
};

EventObject* FindEvent(HEV handle) {
  return SemHandles().FindAs<EventObject>(SemHandleKind::kEvent, handle);
}

// Takes a null object on purpose, so callers can pass the result of a non-throwing new unchecked.
// On failure *handle is left as it was.
uint32_t Register(std::shared_ptr<EventObject> object, HEV* handle) {
  if (!object) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t number = SemHandles().Insert(SemHandleKind::kEvent, std::move(object));
  // Zero is the table's answer for no handle given, so it must not reach the caller as a handle.
  if (number == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *handle = number;
  return NO_ERROR;
}

constexpr uint32_t kEventAttributes = DC_SEM_SHARED | DCE_POSTONE | DCE_AUTORESET;

}  // namespace
}  // namespace torvisk::platform

using namespace torvisk::platform;

uint32_t DosCreateEventSem(const char* name, HEV* handle, uint32_t attributes,
                           uint32_t initiallyPosted) {
  // One bit outside the accepted set refuses the whole call, before anything is created.
  if (handle == nullptr || (attributes & ~kEventAttributes) != 0) return ERROR_INVALID_PARAMETER;
  bool posted = initiallyPosted != 0;
  if (name == nullptr) {
    // Without a name no other process could reach it here.
    if (attributes & DC_SEM_SHARED) return ERROR_INVALID_PARAMETER;
    std::unique_ptr<EventState> state(new (std::nothrow) EventState);
    if (!state) return ERROR_NOT_ENOUGH_MEMORY;
    // The state must be complete before Register, since from then on the handle can be looked up.
    InitEventState(state.get(), attributes, posted);
    return Register(std::shared_ptr<EventObject>(new (std::nothrow) EventObject(std::move(state))),
                    handle);
  }
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kEvent, name, &canonical);
  if (rc != NO_ERROR) return rc;
  // Decided on the canonical name, here and in open alike, so that both calls choose the same side
  // for one semaphore. The shared bit is dropped for the cluster.
  if (ClusterOwnsName(SemKind::kEvent, canonical))
    return ClusterCreateEventSem(canonical, handle, attributes & ~DC_SEM_SHARED, posted);
  std::shared_ptr<SemSegment> segment;
  // The callback captures this call's parameters by reference, so it may run only before Create
  // returns.
  rc = SemSegment::Create(
      SemKind::kEvent, canonical,
      [&](void* state) { InitEventState(static_cast<EventState*>(state), attributes, posted); },
      nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Register(std::shared_ptr<EventObject>(new (std::nothrow) EventObject(std::move(segment))),
                  handle);
}

uint32_t DosOpenEventSem(const char* name, HEV* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kEvent, name, &canonical);
  if (rc != NO_ERROR) return rc;
  if (ClusterOwnsName(SemKind::kEvent, canonical)) return ClusterOpenEventSem(canonical, handle);
  std::shared_ptr<SemSegment> segment;
  // Opening passes no initial state: attributes and posted state are those the semaphore already
  // has.
  rc = SemSegment::Open(SemKind::kEvent, canonical, nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Register(std::shared_ptr<EventObject>(new (std::nothrow) EventObject(std::move(segment))),
                  handle);
}

uint32_t DosPostEventSem(HEV handle) {
  auto object = FindEvent(handle);
  if (!object) return ClusterPostEventSem(handle);
  // PostEvent runs before Checked reads the flag, so a segment that broke during the operation is
  // reported too.
  return object->Checked(PostEvent(object->state()));
}

uint32_t DosResetEventSem(HEV handle, uint32_t* postCount) {
  auto object = FindEvent(handle);
  if (!object) return ClusterResetEventSem(handle, postCount);
  // When this returns ERROR_INVALID_DATA, a count left in *postCount must not be used.
  return object->Checked(ResetEvent(object->state(), postCount));
}

uint32_t DosQueryEventSem(HEV handle, uint32_t* postCount) {
  auto object = FindEvent(handle);
  if (!object) return ClusterQueryEventSem(handle, postCount);
  return object->Checked(QueryEvent(object->state(), postCount));
}

uint32_t DosWaitEventSem(HEV handle, uint32_t timeoutMs) {
  auto object = FindEvent(handle);
  if (!object) return ClusterWaitEventSem(handle, timeoutMs);
  // The flag is read after the wait ends, so even a timeout turns into ERROR_INVALID_DATA if the
  // segment broke meanwhile.
  return object->Checked(WaitEvent(object->state(), timeoutMs));
}

uint32_t DosCloseEventSem(HEV handle) {
  // The last reference may go here, removing the semaphore's file.
  if (SemHandles().Remove(SemHandleKind::kEvent, handle)) return NO_ERROR;
  // Reached when the local table held no such event; the result for a handle unknown to both sides
  // comes from here.
  return ClusterCloseEventSem(handle);
}
