// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_dispatch.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/sem/cluster/cluster_config.h"
#include "platform/sem/cluster/cluster_event.h"
#include "platform/sem/cluster/cluster_mutex.h"
#include "platform/sem/cluster/cluster_session.h"
#include "platform/sem/sem_handles.h"

namespace torvisk::platform {
namespace {

using cluster::ClusterEvent;
using cluster::ClusterMutex;
using cluster::ClusterObject;
using cluster::ClusterSession;

// One object per semaphore and process, shared by the process's handles
// to it, as the local backend shares one mapping: a thread's ownership and
// a process's hold are the semaphore's, not the handle's.
class ProcessObjects {
 public:
  // Returns the process's live object for the name, or runs make to build one and records it.
  // Create on a name that is already live here fails with ERROR_DUPLICATE_NAME without running
  // make, and open then shares the object without opening it again. *out is set only on success.
  template <typename T, typename Make>
  uint32_t Get(SemKind kind, const std::string& canonical, bool create, Make&& make,
               std::shared_ptr<T>* out) {
    // Held across make, cluster calls included, so two threads asking for the same name cannot
    // build two objects. The price is that creates and opens of other names wait as well.
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(kind, canonical);
    auto it = objects_.find(key);
    if (it != objects_.end()) {
      // Locking the weak pointer yields either a full reference or null, so an object whose last
      // handle is just closing is never handed out half destroyed.
      std::shared_ptr<ClusterObject> existing = it->second.lock();
      if (existing) {
        if (create) return ERROR_DUPLICATE_NAME;
        *out = std::static_pointer_cast<T>(existing);
        return NO_ERROR;
      }
      // Expired entries are removed only here, when their name is asked for again. Erasing before
      // make means that a failed make leaves no dead entry behind.
      objects_.erase(it);
    }
    std::shared_ptr<T> object;
    uint32_t rc = make(&object);
    if (rc != NO_ERROR) return rc;
    try {
      // If the map cannot grow, object is the only reference and is destroyed on return, so no
      // semaphore stays open without a handle.
      objects_[key] = object;
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    *out = std::move(object);
    return NO_ERROR;
  }

 private:
  std::mutex mutex_;
  // Weak pointers, so the map keeps no semaphore open and does not add to the use_count that
  // ClusterCloseSem tests.
  std::map<std::pair<SemKind, std::string>, std::weak_ptr<ClusterObject>> objects_;
};

ProcessObjects& Objects() {
  static auto* objects = new ProcessObjects;  // handles may be closed after static destructors
  return *objects;
}

// What the handle table stores. Each handle has its own Handle with one shared reference, so
// several handles to one name share the object and the last one to go destroys it.
template <typename T>
struct Handle {
  std::shared_ptr<T> object;
};

// Puts the object into the handle table and gives out its number. On failure *handle is untouched
// and the reference taken here is dropped, which destroys an object that no other handle shares.
template <typename T>
uint32_t Register(SemHandleKind kind, std::shared_ptr<T> object, uint32_t* handle) {
  std::shared_ptr<Handle<T>> entry(new (std::nothrow) Handle<T>{std::move(object)});
  if (!entry) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t number = SemHandles().Insert(kind, std::move(entry));
  // The table answers 0 when it could not insert, so 0 is never given out as a handle.
  if (number == 0) return ERROR_NOT_ENOUGH_MEMORY;
  *handle = number;
  return NO_ERROR;
}

// Gives a borrowed pointer, or null when the lookup fails. The reference stays with the table's
// entry, so the pointer must not be kept beyond the call that looked it up.
template <typename T>
T* Find(SemHandleKind kind, uint32_t handle) {
  auto* entry = SemHandles().FindAs<Handle<T>>(kind, handle);
  return entry ? entry->object.get() : nullptr;
}

// Creates or opens a mutex of either kind.
uint32_t MutexFor(SemKind kind, const std::string& canonical, bool create, bool initiallyOwned,
                  std::shared_ptr<ClusterMutex>* out) {
  // Asked for before the object map, so without a session even a name that is already open in this
  // process gets the network error.
  ClusterSession* session = ClusterSession::Process();
  if (!session) return ERROR_UNEXP_NET_ERR;
  return Objects().Get<ClusterMutex>(kind, canonical, create, [&](std::shared_ptr<ClusterMutex>* made) {
    std::shared_ptr<ClusterMutex> m(new (std::nothrow) ClusterMutex(*session, kind, canonical));
    if (!m) return ERROR_NOT_ENOUGH_MEMORY;
    // initiallyOwned matters only to a create. On failure m is destroyed when the lambda returns
    // and *made stays empty, and Get passes the code on without recording anything.
    uint32_t rc = create ? m->Create(initiallyOwned) : m->Open();
    if (rc == NO_ERROR) *made = std::move(m);
    return rc;
  }, out);
}

uint32_t EventFor(const std::string& canonical, bool create, uint32_t attributes, bool posted,
                  std::shared_ptr<ClusterEvent>* out) {
  ClusterSession* session = ClusterSession::Process();
  if (!session) return ERROR_UNEXP_NET_ERR;
  return Objects().Get<ClusterEvent>(SemKind::kEvent, canonical, create,
                                     [&](std::shared_ptr<ClusterEvent>* made) {
    std::shared_ptr<ClusterEvent> e(new (std::nothrow) ClusterEvent(*session, canonical));
    if (!e) return ERROR_NOT_ENOUGH_MEMORY;
    // The attributes and the posted flag are used only by a create. An open takes the kind from
    // the stored state, which is why ClusterOpenEventSem can pass 0 and false.
    uint32_t rc = create ? e->Create(attributes, posted) : e->Open();
    if (rc == NO_ERROR) *made = std::move(e);
    return rc;
  }, out);
}

// Nothing may be thrown across the services' boundary.
template <typename F>
uint32_t Guarded(F&& f) {
  // Running out of memory keeps its own code and any other exception becomes ERROR_INVALID_DATA.
  // Each service that touches an object or the handle table runs its body through here.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_INVALID_DATA;
  }
}

}  // namespace

bool ClusterConfigured() {
  // Without the variable nothing more is read (no user or host look-up).
  static const bool configured = [] {
    // An empty variable counts as unset. The static is initialised once, even with several threads
    // calling, so a later change of the environment has no effect.
    const char* endpoints = getenv("TORVISK_CLUSTER");
    return endpoints != nullptr && *endpoints != '\0' && cluster::ProcessClusterConfig().enabled;
  }();
  return configured;
}

bool ClusterOwnsName(SemKind kind, const std::string& canonical) {
  return ClusterConfigured() &&
         cluster::NameUnderPrefix(kind, canonical, cluster::ProcessClusterConfig().namesPrefix);
}

uint32_t ClusterCreateMutexSem(const std::string& canonical, HMTX* handle, bool initiallyOwned) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    uint32_t rc = MutexFor(SemKind::kMutex, canonical, true, initiallyOwned, &m);
    if (rc != NO_ERROR) return rc;
    // Two steps: MutexFor makes or shares the object, then Register gives it a number. If Register
    // fails the object goes with its last reference, so the caller has nothing to close.
    return Register(SemHandleKind::kClusterMutex, std::move(m), handle);
  });
}

uint32_t ClusterOpenMutexSem(const std::string& canonical, HMTX* handle) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    uint32_t rc = MutexFor(SemKind::kMutex, canonical, false, false, &m);
    if (rc != NO_ERROR) return rc;
    return Register(SemHandleKind::kClusterMutex, std::move(m), handle);
  });
}

uint32_t ClusterRequestMutexSem(HMTX handle, uint32_t timeoutMs) {
  return Guarded([&] {
    // Mutex and 16-bit semaphore handles both lead to a ClusterMutex. Only the kind passed here
    // keeps one family's handles out of the other's calls.
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterMutex, handle);
    return m ? m->Request(timeoutMs) : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterReleaseMutexSem(HMTX handle) {
  return Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterMutex, handle);
    return m ? m->Release() : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterCloseMutexSem(HMTX handle) {
  return Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterMutex, handle);
    if (!m) return ERROR_INVALID_HANDLE;
    // Refused while the caller holds the mutex, even if other handles to it remain open.
    // ClusterCloseSem is laxer and refuses only the last handle.
    if (m->HeldByCaller()) return ERROR_SEM_BUSY;
    // The lookup and the removal are separate steps, so another thread may have closed the handle
    // in between. That too ends as an invalid handle.
    return SemHandles().Remove(SemHandleKind::kClusterMutex, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterQueryMutexSem(HMTX handle, PID* ownerPid, TID* ownerTid, uint32_t* requestCount) {
  // The results go through zeroed locals, so Query gets valid pointers even when the caller passes
  // null, and a bad handle yields zeros instead of leaving the outputs unset.
  uint32_t pid = 0, tid = 0, count = 0;
  uint32_t rc = Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterMutex, handle);
    return m ? m->Query(&pid, &tid, &count) : ERROR_INVALID_HANDLE;
  });
  if (ownerPid) *ownerPid = pid;
  if (ownerTid) *ownerTid = tid;
  if (requestCount) *requestCount = count;
  return rc;
}

uint32_t ClusterQueryMutexSemCaller(HMTX handle, uint32_t* callerOwns) {
  bool owns = false;
  uint32_t rc = Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterMutex, handle);
    if (!m) return ERROR_INVALID_HANDLE;
    owns = m->HeldByCaller();
    return NO_ERROR;
  });
  if (callerOwns) *callerOwns = owns ? 1 : 0;
  return rc;
}

uint32_t ClusterQueryMutexSemFence(HMTX handle, bool confirm, uint32_t* callerOwns, uint64_t* token) {
  // Fence 0 stands for not owned, so callerOwns follows from the token: 0 gives 0, 17 gives 1. A
  // bad handle leaves 0 in both outputs.
  uint64_t fence = 0;
  uint32_t rc = Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterMutex, handle);
    return m ? m->Fence(confirm, &fence) : ERROR_INVALID_HANDLE;
  });
  if (callerOwns) *callerOwns = fence != 0 ? 1 : 0;
  if (token) *token = fence;
  return rc;
}

uint32_t ClusterCreateEventSem(const std::string& canonical, HEV* handle, uint32_t attributes,
                               bool posted) {
  return Guarded([&] {
    std::shared_ptr<ClusterEvent> e;
    uint32_t rc = EventFor(canonical, true, attributes, posted, &e);
    if (rc != NO_ERROR) return rc;
    return Register(SemHandleKind::kClusterEvent, std::move(e), handle);
  });
}

uint32_t ClusterOpenEventSem(const std::string& canonical, HEV* handle) {
  return Guarded([&] {
    std::shared_ptr<ClusterEvent> e;
    uint32_t rc = EventFor(canonical, false, 0, false, &e);
    if (rc != NO_ERROR) return rc;
    return Register(SemHandleKind::kClusterEvent, std::move(e), handle);
  });
}

uint32_t ClusterPostEventSem(HEV handle) {
  return Guarded([&] {
    ClusterEvent* e = Find<ClusterEvent>(SemHandleKind::kClusterEvent, handle);
    return e ? e->Post() : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterResetEventSem(HEV handle, uint32_t* postCount) {
  uint32_t count = 0;
  uint32_t rc = Guarded([&] {
    ClusterEvent* e = Find<ClusterEvent>(SemHandleKind::kClusterEvent, handle);
    return e ? e->Reset(&count) : ERROR_INVALID_HANDLE;
  });
  if (postCount) *postCount = count;
  return rc;
}

uint32_t ClusterQueryEventSem(HEV handle, uint32_t* postCount) {
  uint32_t count = 0;
  uint32_t rc = Guarded([&] {
    ClusterEvent* e = Find<ClusterEvent>(SemHandleKind::kClusterEvent, handle);
    return e ? e->Query(&count) : ERROR_INVALID_HANDLE;
  });
  if (postCount) *postCount = count;
  return rc;
}

uint32_t ClusterWaitEventSem(HEV handle, uint32_t timeoutMs) {
  return Guarded([&] {
    ClusterEvent* e = Find<ClusterEvent>(SemHandleKind::kClusterEvent, handle);
    return e ? e->Wait(timeoutMs) : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterCloseEventSem(HEV handle) {
  return Guarded([&] {
    // An event has no owner, so there is no busy check. The destructor, which runs CloseOpener,
    // follows once the last handle's reference is gone.
    return SemHandles().Remove(SemHandleKind::kClusterEvent, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterCreateSem(const std::string& canonical, HSEM* handle) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    uint32_t rc = MutexFor(SemKind::kSystem16, canonical, true, false, &m);
    // The 16-bit create has its own code for a taken name. Both it and the mutex create get
    // ERROR_DUPLICATE_NAME from MutexFor, so the translation belongs here.
    if (rc == ERROR_DUPLICATE_NAME) return ERROR_ALREADY_EXISTS;
    if (rc != NO_ERROR) return rc;
    return Register(SemHandleKind::kClusterSystem16, std::move(m), handle);
  });
}

uint32_t ClusterOpenSem(const std::string& canonical, HSEM* handle) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    uint32_t rc = MutexFor(SemKind::kSystem16, canonical, false, false, &m);
    if (rc != NO_ERROR) return rc;
    return Register(SemHandleKind::kClusterSystem16, std::move(m), handle);
  });
}

uint32_t ClusterSemRequest(HSEM handle, int32_t timeoutMs) {
  return Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterSystem16, handle);
    if (!m) return ERROR_INVALID_HANDLE;
    // Any negative timeout waits without limit. Cast directly, -2 would become 4294967294 ms, a
    // limited wait of about 49 days.
    return m->Request(timeoutMs < 0 ? SEM_INDEFINITE_WAIT : static_cast<uint32_t>(timeoutMs));
  });
}

uint32_t ClusterSemClear(HSEM handle) {
  return Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterSystem16, handle);
    return m ? m->Release() : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterCloseSem(HSEM handle) {
  return Guarded([&] {
    // Takes the entry instead of using Find, because the reference count is needed as well. With
    // two handles open the count is 2 and one may be closed while the semaphore is held; the
    // remaining one, at 1, is refused until it is cleared.
    auto* entry = SemHandles().FindAs<Handle<ClusterMutex>>(SemHandleKind::kClusterSystem16, handle);
    if (!entry) return ERROR_INVALID_HANDLE;
    // The process's last handle to a semaphore it holds: nobody could clear it.
    // Each handle holds one reference to the process's object.
    if (entry->object->HeldByCaller() && entry->object.use_count() <= 1) return ERROR_SEM_BUSY;
    return SemHandles().Remove(SemHandleKind::kClusterSystem16, handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
  });
}

uint32_t ClusterQuerySemFence(HSEM handle, bool confirm, uint32_t* callerHolds, uint64_t* token) {
  uint64_t fence = 0;
  uint32_t rc = Guarded([&] {
    ClusterMutex* m = Find<ClusterMutex>(SemHandleKind::kClusterSystem16, handle);
    return m ? m->Fence(confirm, &fence) : ERROR_INVALID_HANDLE;
  });
  if (callerHolds) *callerHolds = fence != 0 ? 1 : 0;
  if (token) *token = fence;
  return rc;
}

}  // namespace torvisk::platform
