// SPDX-License-Identifier: MIT
// The semaphore services, and the one place that decides the backend:
// arguments are checked and names made canonical here; a create or open
// goes to the cluster backend for a name it owns and to the local one
// otherwise; every other call finds the handle's object, of either
// backend, by one lookup in the handle table and calls it.
#include "platform/sem/semaphores.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/sem/cluster/cluster_backend.h"
#include "platform/sem/local/local_backend.h"
#include "platform/sem/sem_handles.h"
#include "platform/sem/sem_names.h"

using namespace torvisk::platform;

namespace {

// Carries each service call from its arguments to a backend object and back to a result code. A
// create or open of a named semaphore brings the name to canonical form, asks cluster::OwnsName
// for the backend, lets it fill a shared_ptr and passes that to Register. Only Register writes the
// caller's handle, so a create or open that fails leaves it as it was. Calls on a handle answer
// ERROR_INVALID_HANDLE when the lookup finds nothing. Queries fill zeroed locals first, so their
// optional outputs are written on failure too.
template <typename Object>
uint32_t Register(std::shared_ptr<Object> object, uint32_t* handle) {
  uint32_t number = SemHandles().Insert(std::move(object));
  // Insert reports failure as 0, so 0 can never reach a caller as a valid handle.
  if (number == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *handle = number;
  return NO_ERROR;
}

// The bits an event create accepts; any other bit set makes DosCreateEventSem refuse the call.
constexpr uint32_t kEventAttributes = DC_SEM_SHARED | DCE_POSTONE | DCE_AUTORESET;

}  // namespace

uint32_t DosCreateMutexSem(const char* name, HMTX* handle, uint32_t attributes,
                           uint32_t initiallyOwned) {
  if (handle == nullptr || (attributes & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
  // Any non-zero value asks for initial ownership, not just 1.
  bool owned = initiallyOwned != 0;
  std::shared_ptr<MutexSem> object;
  uint32_t rc;
  // Tested before CanonicalSemName, which would refuse a null name with ERROR_INVALID_NAME.
  // Anonymous mutexes always go to the local backend, which recognises them by the null name
  // pointer.
  if (name == nullptr) {
    // Without a name no other process could reach it here.
    if (attributes & DC_SEM_SHARED) return ERROR_INVALID_PARAMETER;
    rc = local::CreateMutexSem(nullptr, owned, &object);
  } else {
    std::string canonical;
    rc = CanonicalSemName(SemKind::kMutex, name, &canonical);
    if (rc != NO_ERROR) return rc;
    rc = cluster::OwnsName(SemKind::kMutex, canonical)
             ? cluster::CreateMutexSem(canonical, owned, &object)
             : local::CreateMutexSem(&canonical, owned, &object);
  }
  if (rc != NO_ERROR) return rc;
  // Passed as a copy, where the other creates move it: the object is still needed below to release
  // the ownership if registration fails.
  rc = Register(object, handle);
  // What the caller hears is the failed registration; the release only
  // undoes the ownership nobody could reach.
  if (rc != NO_ERROR && owned) (void)object->Release();
  return rc;
}

// There is no anonymous form here: a null name comes back from CanonicalSemName as
// ERROR_INVALID_NAME.
uint32_t DosOpenMutexSem(const char* name, HMTX* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kMutex, name, &canonical);
  if (rc != NO_ERROR) return rc;
  std::shared_ptr<MutexSem> object;
  rc = cluster::OwnsName(SemKind::kMutex, canonical) ? cluster::OpenMutexSem(canonical, &object)
                                                     : local::OpenMutexSem(canonical, &object);
  if (rc != NO_ERROR) return rc;
  return Register(std::move(object), handle);
}

namespace {

// Request and release are the calls made most often: the thread's last
// lookup is tried inline, the table out of line, so that the usual call
// is a check and a jump to the object.
__attribute__((noinline)) uint32_t RequestMutexFound(HMTX handle, uint32_t timeoutMs) {
  // Reached when the thread's last lookup did not match, which is no error yet; only a null from
  // this lookup means the handle is invalid.
  MutexSem* object = SemFindMutex(handle);
  return object ? object->Request(timeoutMs) : ERROR_INVALID_HANDLE;
}

__attribute__((noinline)) uint32_t ReleaseMutexFound(HMTX handle) {
  MutexSem* object = SemFindMutex(handle);
  return object ? object->Release() : ERROR_INVALID_HANDLE;
}

}  // namespace

uint32_t DosRequestMutexSem(HMTX handle, uint32_t timeoutMs) {
  // The cast is not checked at run time. It relies on the kind passed to SemFindLast, so the two
  // must be changed together.
  if (auto* object = static_cast<MutexSem*>(SemFindLast(SemKind::kMutex, handle)))
    return object->Request(timeoutMs);
  return RequestMutexFound(handle, timeoutMs);
}

uint32_t DosRequestMutexSemUnlessOwned(HMTX handle, uint32_t timeoutMs) {
  MutexSem* object = SemFindMutex(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  bool owns = false;
  // A failed ownership query is not reported: it counts as not owned, and the caller gets whatever
  // Request then returns.
  if (object->QueryCaller(&owns) == NO_ERROR && owns) return NO_ERROR;
  return object->Request(timeoutMs);
}

uint32_t DosReleaseMutexSem(HMTX handle) {
  if (auto* object = static_cast<MutexSem*>(SemFindLast(SemKind::kMutex, handle)))
    return object->Release();
  return ReleaseMutexFound(handle);
}

uint32_t DosCloseMutexSem(HMTX handle) {
  MutexSem* object = SemFindMutex(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  // Asked while the handle still exists. Once it is removed, the owning thread could no longer use
  // it to release the mutex.
  if (object->BusyForClose()) return ERROR_SEM_BUSY;
  // The last reference may go here, removing the semaphore's file.
  return SemHandles().Remove(SemKind::kMutex, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

// Each output pointer may be null. With an invalid handle the others receive 0, so zeros mean an
// unowned mutex only when the result is NO_ERROR.
uint32_t DosQueryMutexSem(HMTX handle, PID* ownerPid, TID* ownerTid, uint32_t* requestCount) {
  uint32_t pid = 0, tid = 0, count = 0;
  MutexSem* object = SemFindMutex(handle);
  uint32_t rc = object ? object->Query(&pid, &tid, &count) : ERROR_INVALID_HANDLE;
  if (ownerPid) *ownerPid = pid;
  if (ownerTid) *ownerTid = tid;
  if (requestCount) *requestCount = count;
  return rc;
}

uint32_t DosQueryMutexSemCaller(HMTX handle, uint32_t* callerOwns) {
  bool owns = false;
  MutexSem* object = SemFindMutex(handle);
  uint32_t rc = object ? object->QueryCaller(&owns) : ERROR_INVALID_HANDLE;
  // A failed call also stores 0 here, so the caller must look at the result to tell "not the
  // owner" from "could not be determined".
  if (callerOwns) *callerOwns = owns ? 1 : 0;
  return rc;
}

uint32_t DosQueryMutexSemFence(HMTX handle, bool confirm, uint32_t* callerOwns, uint64_t* token) {
  uint64_t fence = 0;
  MutexSem* object = SemFindMutex(handle);
  uint32_t rc = object ? object->Fence(confirm, &fence) : ERROR_INVALID_HANDLE;
  // Ownership is derived from the token alone: a token of 7 gives callerOwns 1, and a token of 0,
  // which a failed lookup also leaves, gives 0.
  if (callerOwns) *callerOwns = fence != 0 ? 1 : 0;
  if (token) *token = fence;
  return rc;
}

uint32_t DosCreateEventSem(const char* name, HEV* handle, uint32_t attributes,
                           uint32_t initiallyPosted) {
  if (handle == nullptr || (attributes & ~kEventAttributes) != 0) return ERROR_INVALID_PARAMETER;
  bool posted = initiallyPosted != 0;
  std::shared_ptr<EventSem> object;
  uint32_t rc;
  if (name == nullptr) {
    // Without a name no other process could reach it here.
    if (attributes & DC_SEM_SHARED) return ERROR_INVALID_PARAMETER;
    rc = local::CreateEventSem(nullptr, attributes, posted, &object);
  } else {
    std::string canonical;
    rc = CanonicalSemName(SemKind::kEvent, name, &canonical);
    if (rc != NO_ERROR) return rc;
    // DC_SEM_SHARED is masked off for the cluster backend, which sees at most DCE_POSTONE and
    // DCE_AUTORESET; the local backend gets the attributes as passed.
    rc = cluster::OwnsName(SemKind::kEvent, canonical)
             ? cluster::CreateEventSem(canonical, attributes & ~DC_SEM_SHARED, posted, &object)
             : local::CreateEventSem(&canonical, attributes, posted, &object);
  }
  if (rc != NO_ERROR) return rc;
  // An event has no owner, so a failed registration leaves no ownership to undo and the reference
  // can be moved.
  return Register(std::move(object), handle);
}

uint32_t DosOpenEventSem(const char* name, HEV* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kEvent, name, &canonical);
  if (rc != NO_ERROR) return rc;
  std::shared_ptr<EventSem> object;
  rc = cluster::OwnsName(SemKind::kEvent, canonical) ? cluster::OpenEventSem(canonical, &object)
                                                     : local::OpenEventSem(canonical, &object);
  if (rc != NO_ERROR) return rc;
  return Register(std::move(object), handle);
}

uint32_t DosPostEventSem(HEV handle) {
  EventSem* object = SemFindEvent(handle);
  return object ? object->Post() : ERROR_INVALID_HANDLE;
}

uint32_t DosResetEventSem(HEV handle, uint32_t* postCount) {
  uint32_t count = 0;
  EventSem* object = SemFindEvent(handle);
  uint32_t rc = object ? object->Reset(&count) : ERROR_INVALID_HANDLE;
  // The count comes from the same Reset call that resets the event, so no separate query is needed
  // to learn it.
  if (postCount) *postCount = count;
  return rc;
}

uint32_t DosQueryEventSem(HEV handle, uint32_t* postCount) {
  uint32_t count = 0;
  EventSem* object = SemFindEvent(handle);
  uint32_t rc = object ? object->Query(&count) : ERROR_INVALID_HANDLE;
  if (postCount) *postCount = count;
  return rc;
}

uint32_t DosWaitEventSem(HEV handle, uint32_t timeoutMs) {
  EventSem* object = SemFindEvent(handle);
  return object ? object->Wait(timeoutMs) : ERROR_INVALID_HANDLE;
}

// No busy check comes first, unlike the mutex and 16-bit closes: an event is not owned, so closing
// leaves no hold behind.
uint32_t DosCloseEventSem(HEV handle) {
  // The last reference may go here, removing the semaphore's file.
  return SemHandles().Remove(SemKind::kEvent, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

uint32_t DosCreateSem(uint32_t noExclusive, HSEM* handle, const char* name) {
  if (handle == nullptr || noExclusive > CSEM_PUBLIC) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kSystem16, name, &canonical);
  if (rc != NO_ERROR) return rc;
  std::shared_ptr<SystemSem16> object;
  rc = cluster::OwnsName(SemKind::kSystem16, canonical)
           ? cluster::CreateSystemSem16(canonical, &object)
           : local::CreateSystemSem16(canonical, &object);
  // Only the 16-bit create translates this code; the mutex and event creates pass
  // ERROR_DUPLICATE_NAME on unchanged.
  if (rc == ERROR_DUPLICATE_NAME) return ERROR_ALREADY_EXISTS;
  if (rc != NO_ERROR) return rc;
  return Register(std::move(object), handle);
}

uint32_t DosOpenSem(HSEM* handle, const char* name) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  std::string canonical;
  uint32_t rc = CanonicalSemName(SemKind::kSystem16, name, &canonical);
  if (rc != NO_ERROR) return rc;
  std::shared_ptr<SystemSem16> object;
  rc = cluster::OwnsName(SemKind::kSystem16, canonical)
           ? cluster::OpenSystemSem16(canonical, &object)
           : local::OpenSystemSem16(canonical, &object);
  if (rc != NO_ERROR) return rc;
  return Register(std::move(object), handle);
}

// The timeout is signed, unlike those of the 32-bit calls, so that -1 can mean no limit; it
// reaches the object unchanged.
uint32_t DosSemRequest(HSEM handle, int32_t timeoutMs) {
  SystemSem16* object = SemFindSystem16(handle);
  return object ? object->Request(timeoutMs) : ERROR_INVALID_HANDLE;
}

uint32_t DosSemClear(HSEM handle) {
  SystemSem16* object = SemFindSystem16(handle);
  return object ? object->Clear() : ERROR_INVALID_HANDLE;
}

uint32_t DosQuerySemFence(HSEM handle, bool confirm, uint32_t* callerHolds, uint64_t* token) {
  uint64_t fence = 0;
  SystemSem16* object = SemFindSystem16(handle);
  uint32_t rc = object ? object->Fence(confirm, &fence) : ERROR_INVALID_HANDLE;
  // As with the mutex fence, a token of 0 means no hold, but here the hold belongs to the process,
  // so its threads share it.
  if (callerHolds) *callerHolds = fence != 0 ? 1 : 0;
  if (token) *token = fence;
  return rc;
}

uint32_t DosCloseSem(HSEM handle) {
  SystemSem16* object = SemFindSystem16(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  // Only the last handle is refused. If the process holds the semaphore through two handles, the
  // first close succeeds and the second gets ERROR_SEM_BUSY until the semaphore is cleared.
  if (object->BusyForClose()) return ERROR_SEM_BUSY;
  return SemHandles().Remove(SemKind::kSystem16, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

// The local backend runs the callback although it closes handles of both backends, since both are
// kept in one handle table.
void torvisk::platform::CloseSemaphoresAtExit(void (*closeEverything)()) {
  local::CloseAtExit(closeEverything);
}

void torvisk::platform::BeginSemaphoresExit() { cluster::BeginProcessExit(); }

void torvisk::platform::EndSemaphores() { cluster::EndProcess(); }
