// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_backend.h"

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

namespace torvisk::platform::cluster {

using namespace internal;  // the backend's own parts

namespace {

// One object per semaphore and process, shared by the process's handles
// to it, as the local backend shares one mapping: a thread's ownership and
// a process's hold are the semaphore's, not the handle's.
class ProcessObjects {
 public:
  // Returns the live object for this kind and name, or has make build one. The lock is held while
  // make runs, so two threads cannot build separate objects for one name. For the same reason make
  // must not call Get again: std::mutex is not recursive.
  template <typename T, typename Make>
  uint32_t Get(SemKind kind, const std::string& canonical, bool create, Make&& make,
               std::shared_ptr<T>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The kind is part of the key, so a mutex and a 16-bit semaphore of the same name stay
    // separate objects.
    auto key = std::make_pair(kind, canonical);
    auto it = objects_.find(key);
    if (it != objects_.end()) {
      std::shared_ptr<ClusterObject> existing = it->second.lock();
      if (existing) {
        // While a handle in this process keeps the object alive, a second create fails here
        // without calling make.
        if (create) return ERROR_DUPLICATE_NAME;
        *out = std::static_pointer_cast<T>(existing);
        return NO_ERROR;
      }
      // The last reference is gone and only the expired entry remains; the name is then built
      // afresh.
      objects_.erase(it);
    }
    std::shared_ptr<T> object;
    uint32_t rc = make(&object);
    // A failed make leaves no entry behind, so the next call for the name tries again.
    if (rc != NO_ERROR) return rc;
    try {
      objects_[key] = object;
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    *out = std::move(object);
    return NO_ERROR;
  }

 private:
  std::mutex mutex_;
  // The references are weak so that the handles alone decide how long an object lives; a
  // shared_ptr here would keep it after the last close.
  std::map<std::pair<SemKind, std::string>, std::weak_ptr<ClusterObject>> objects_;
};

ProcessObjects& Objects() {
  static auto* objects = new ProcessObjects;  // handles may be closed after static destructors
  return *objects;
}

// Nothing may be thrown across the services' boundary.
template <typename F>
uint32_t Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_INVALID_DATA;
  }
}

// One handle's object: each holds a reference to the process's object for
// the semaphore.
class ClusterMutexSem : public MutexSem {
 public:
  explicit ClusterMutexSem(std::shared_ptr<ClusterMutex> mutex) : mutex_(std::move(mutex)) {}
  uint32_t Request(uint32_t timeoutMs) override {
    return Guarded([&] { return mutex_->Request(timeoutMs); });
  }
  uint32_t Release() override { return Guarded([&] { return mutex_->Release(); }); }
  uint32_t Query(uint32_t* pid, uint32_t* tid, uint32_t* count) override {
    return Guarded([&] { return mutex_->Query(pid, tid, count); });
  }
  uint32_t QueryCaller(bool* callerOwns) override {
    return Guarded([&] {
      *callerOwns = mutex_->HeldByCaller();
      return NO_ERROR;
    });
  }
  uint32_t Fence(bool confirm, uint64_t* token) override {
    return Guarded([&] { return mutex_->Fence(confirm, token); });
  }
  bool BusyForClose() override { return mutex_->HeldByCaller(); }

 private:
  std::shared_ptr<ClusterMutex> mutex_;
};

class ClusterEventSem : public EventSem {
 public:
  explicit ClusterEventSem(std::shared_ptr<ClusterEvent> event) : event_(std::move(event)) {}
  uint32_t Post() override { return Guarded([&] { return event_->Post(); }); }
  uint32_t Reset(uint32_t* postCount) override {
    return Guarded([&] { return event_->Reset(postCount); });
  }
  uint32_t Query(uint32_t* postCount) override {
    return Guarded([&] { return event_->Query(postCount); });
  }
  uint32_t Wait(uint32_t timeoutMs) override {
    return Guarded([&] { return event_->Wait(timeoutMs); });
  }

 private:
  std::shared_ptr<ClusterEvent> event_;
};

// The 16-bit kind runs on the same ClusterMutex as the 32-bit one, with Clear as its release. It
// differs in its signed timeout and in when a close counts as busy.
class ClusterSystemSem16 : public SystemSem16 {
 public:
  explicit ClusterSystemSem16(std::shared_ptr<ClusterMutex> mutex) : mutex_(std::move(mutex)) {}
  uint32_t Request(int32_t timeoutMs) override {
    return Guarded([&] {
      // Every negative timeout becomes the indefinite wait; a bare cast would turn -2 into
      // 4294967294 ms.
      return mutex_->Request(timeoutMs < 0 ? SEM_INDEFINITE_WAIT : static_cast<uint32_t>(timeoutMs));
    });
  }
  uint32_t Clear() override { return Guarded([&] { return mutex_->Release(); }); }
  uint32_t Fence(bool confirm, uint64_t* token) override {
    return Guarded([&] { return mutex_->Fence(confirm, token); });
  }
  // Each handle holds one reference to the process's object.
  bool BusyForClose() override { return mutex_->HeldByCaller() && mutex_.use_count() <= 1; }

 private:
  // The use count of this pointer matters to BusyForClose: with two handles open the first can be
  // closed while the caller owns the semaphore, the last one cannot. A further long-lived copy
  // elsewhere would hide that last handle.
  std::shared_ptr<ClusterMutex> mutex_;
};

// Wraps the shared object in a handle of its own, so each successful open gives a new handle even
// when Get found an existing object. A failing rc passes straight through with *out untouched,
// which lets callers hand over the result of MutexFor or EventFor unchecked.
template <typename Handle, typename Interface, typename Object>
uint32_t Made(uint32_t rc, std::shared_ptr<Object> object, std::shared_ptr<Interface>* out) {
  if (rc != NO_ERROR) return rc;
  auto* made = new (std::nothrow) Handle(std::move(object));
  if (!made) return ERROR_NOT_ENOUGH_MEMORY;
  // If reset cannot allocate its control block it deletes the handle and throws; the Guarded call
  // around each caller turns that into ERROR_NOT_ENOUGH_MEMORY.
  out->reset(made);
  return NO_ERROR;
}

// Creates or opens a mutex of either kind.
uint32_t MutexFor(SemKind kind, const std::string& canonical, bool create, bool initiallyOwned,
                  std::shared_ptr<ClusterMutex>* out) {
  // This test has to stay ahead of the session, as the refusal must come before anything is sent.
  if (ProcessClusterConfig().credentialsOfAnotherUser) return ERROR_ACCESS_DENIED;
  ClusterSession* session = ClusterSession::Process();
  if (!session) return ERROR_UNEXP_NET_ERR;
  return Objects().Get<ClusterMutex>(kind, canonical, create, [&](std::shared_ptr<ClusterMutex>* made) {
    std::shared_ptr<ClusterMutex> m(new (std::nothrow) ClusterMutex(*session, kind, canonical));
    if (!m) return ERROR_NOT_ENOUGH_MEMORY;
    uint32_t rc = create ? m->Create(initiallyOwned) : m->Open();
    // Only a created or opened object reaches Get's table; on failure m is the sole owner and
    // destroys it on return.
    if (rc == NO_ERROR) *made = std::move(m);
    return rc;
  }, out);
}

// Takes the same steps as MutexFor. The attributes and posted arguments count only for a create;
// an open ignores them.
uint32_t EventFor(const std::string& canonical, bool create, uint32_t attributes, bool posted,
                  std::shared_ptr<ClusterEvent>* out) {
  if (ProcessClusterConfig().credentialsOfAnotherUser) return ERROR_ACCESS_DENIED;
  ClusterSession* session = ClusterSession::Process();
  if (!session) return ERROR_UNEXP_NET_ERR;
  return Objects().Get<ClusterEvent>(SemKind::kEvent, canonical, create,
                                     [&](std::shared_ptr<ClusterEvent>* made) {
    std::shared_ptr<ClusterEvent> e(new (std::nothrow) ClusterEvent(*session, canonical));
    if (!e) return ERROR_NOT_ENOUGH_MEMORY;
    uint32_t rc = create ? e->Create(attributes, posted) : e->Open();
    if (rc == NO_ERROR) *made = std::move(e);
    return rc;
  }, out);
}

}  // namespace

bool Configured() {
  // Without the variable nothing more is read (no user or host look-up).
  static const bool configured = [] {
    const char* endpoints = getenv("TORVISK_CLUSTER");
    // A set variable is not enough: "," holds no endpoint, so enabled stays false and the cluster
    // counts as not configured.
    return endpoints != nullptr && *endpoints != '\0' && ProcessClusterConfig().enabled;
  }();
  return configured;
}

bool OwnsName(SemKind kind, const std::string& canonical) {
  // Configured comes first so that, without a cluster, a name test does not load the
  // configuration.
  return Configured() && NameUnderPrefix(kind, canonical, ProcessClusterConfig().namesPrefix);
}

void BeginProcessExit() { ClusterSession::BeginProcessExit(); }
void EndProcess() { ClusterSession::EndProcess(); }

uint32_t CreateMutexSem(const std::string& canonical, bool initiallyOwned,
                        std::shared_ptr<MutexSem>* out) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    // The result is stored before m is moved. Nesting this call in Made's argument list would
    // leave the order open, and m could be moved before it is filled.
    uint32_t rc = MutexFor(SemKind::kMutex, canonical, true, initiallyOwned, &m);
    return Made<ClusterMutexSem>(rc, std::move(m), out);
  });
}

uint32_t OpenMutexSem(const std::string& canonical, std::shared_ptr<MutexSem>* out) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    // The last flag is false because an open does not ask for ownership; MutexFor passes it on
    // only for a create.
    uint32_t rc = MutexFor(SemKind::kMutex, canonical, false, false, &m);
    return Made<ClusterMutexSem>(rc, std::move(m), out);
  });
}

uint32_t CreateEventSem(const std::string& canonical, uint32_t attributes, bool posted,
                        std::shared_ptr<EventSem>* out) {
  return Guarded([&] {
    std::shared_ptr<ClusterEvent> e;
    uint32_t rc = EventFor(canonical, true, attributes, posted, &e);
    return Made<ClusterEventSem>(rc, std::move(e), out);
  });
}

uint32_t OpenEventSem(const std::string& canonical, std::shared_ptr<EventSem>* out) {
  return Guarded([&] {
    std::shared_ptr<ClusterEvent> e;
    uint32_t rc = EventFor(canonical, false, 0, false, &e);
    return Made<ClusterEventSem>(rc, std::move(e), out);
  });
}

uint32_t CreateSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    // A 16-bit semaphore starts unowned, so the creator must still request it.
    uint32_t rc = MutexFor(SemKind::kSystem16, canonical, true, false, &m);
    return Made<ClusterSystemSem16>(rc, std::move(m), out);
  });
}

uint32_t OpenSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out) {
  return Guarded([&] {
    std::shared_ptr<ClusterMutex> m;
    // Opening a name again in this process adds a reference to the same object, which is the count
    // BusyForClose relies on.
    uint32_t rc = MutexFor(SemKind::kSystem16, canonical, false, false, &m);
    return Made<ClusterSystemSem16>(rc, std::move(m), out);
  });
}

}  // namespace torvisk::platform::cluster
