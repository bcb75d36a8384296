// SPDX-License-Identifier: MIT
// Mutex semaphores in the cluster, 32-bit (owned by a thread) and 16-bit
// (held by a process), by etcd's lock recipe: each request puts a waiter
// key bound to the process's lease; waiters are served in the order of
// their keys' creation, each watching the one before it together with the
// holder key. The holder key names the waiter that owns the mutex. A
// release deletes the owner's key and clears the holder key in one
// transaction: the next waiter, seeing both in one revision, owns the
// mutex from that revision on without a write of its own, and names
// itself in the holder key in the background. A waiter ahead that went
// without a release (its lease ran out) leaves the holder key naming it:
// the next owner takes over with a transaction and gets
// ERROR_SEM_OWNER_DIED. A new owner that dies before its own name lands
// there (about one round trip after the hand-over) leaves the key
// cleared, and its death goes unreported.
//
// Nesting is counted by the owning process alone; only the first request
// and the last release reach the cluster.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_object.h"
#include "platform/thread_annotations.h"

namespace torvisk::platform::cluster::internal {

class ClusterMutex : public ClusterObject {
 public:
  // kind: SemKind::kMutex or SemKind::kSystem16.
  ClusterMutex(ClusterSession& session, SemKind kind, const std::string& canonical);
  ~ClusterMutex() override;  // releases a hold of this process, closes the opener

  // ERROR_DUPLICATE_NAME when it exists. A 32-bit mutex may be created
  // owned by the calling thread.
  uint32_t Create(bool initiallyOwned);
  uint32_t Open();  // ERROR_SEM_NOT_FOUND when it does not exist

  // Timeout in ms, SEM_INDEFINITE_WAIT without limit. 0, ERROR_SEM_OWNER_DIED
  // (owned; the previous owner died), ERROR_NOT_OWNER (the caller's own
  // hold was lost with the lease since its last call: it holds nothing
  // now, and its next request queues), ERROR_TIMEOUT, ERROR_INTERRUPT,
  // ERROR_TOO_MANY_SEM_REQUESTS, ERROR_UNEXP_NET_ERR, ERROR_ACCESS_DENIED.
  uint32_t Request(uint32_t timeoutMs);
  // 0, ERROR_NOT_OWNER, ERROR_SEM_OWNER_DIED (it had been lost with the
  // lease: nothing was held any more), ERROR_UNEXP_NET_ERR (the cluster
  // could not be told: the hold is given up all the same, and the session
  // completes the release later or the lease's end does).
  uint32_t Release();
  // The owner's process and thread ids and the request count (1 for an
  // owner in another process). ERROR_SEM_OWNER_DIED with zeros when this
  // process lost it with its lease.
  uint32_t Query(uint32_t* pid, uint32_t* tid, uint32_t* count);

  // The calling thread (32-bit) or process (16-bit) holds it, by this
  // process's own record.
  bool HeldByCaller();
  // The fencing token of the caller's hold, the revision at which it
  // became the owner (it grows with every new owner); 0 when the caller
  // does not hold it. With `confirm` the cluster must say the hold still
  // stands (its waiter key lives and none is older): 0 when it does not,
  // or cannot say so within the bound.
  uint32_t Fence(bool confirm, uint64_t* token);

 private:
  struct Hold {
    bool held = false;
    int64_t lease = 0;
    uint32_t tid = 0;
    uint32_t count = 0;
    std::string key;
    int64_t revision = 0;  // the waiter key's creation
    uint64_t incarnation = 0;  // a forked child's copy is the parent's hold
    int64_t fence = 0;         // the revision that made this hold the owner
  };
  // Forgets the hold; its key is deleted only when it is this process's.
  std::string TakeLostKey() TORVISK_REQUIRES(mutex_);

  // What a take-over found when it did not take the mutex.
  struct Turn {
    bool gone = false;   // this request's waiter key vanished: it queues again
    std::string before;  // the waiter still ahead of it, to wait for
    int64_t fence = 0;   // taken: the revision that made the holder key name it
  };

  // What a watch of the waiter ahead saw of the revision that deleted it.
  struct Departure {
    bool seen = false;      // its deletion came in an event
    int64_t revision = 0;   // the deleting revision
    bool released = false;  // the holder key was put in that same revision
    bool ownGone = false;   // this waiter's own key was deleted
  };
  static void NoteEvents(const Json& result, const std::string& before, const std::string& own,
                         const std::string& holder, Departure* d);

  bool Mine(const Hold& hold, uint32_t tid) const;
  uint32_t Acquire(uint32_t timeoutMs, uint32_t tid, Hold* hold);
  // A range request for the last waiter key created before `revision`
  // (0: the last of all).
  Json LastWaiterBefore(int64_t revision) const;
  // Returns once the waiter `before` is gone (NO_ERROR; *departure says
  // whether a watch saw it released), or with ERROR_TIMEOUT,
  // ERROR_INTERRUPT or the cluster's failure.
  uint32_t WaitGone(const std::string& before, const std::string& own, const SemDeadline& deadline,
                    const std::function<bool()>& stop, const std::function<CallLimits()>& trip,
                    Departure* departure);
  // Makes the holder key name this waiter when no waiter created before
  // `revision` is left, in one transaction. ERROR_SEM_NOT_FOUND when it
  // did not: turn->gone, or turn->before names the waiter ahead.
  uint32_t TakeOver(const std::string& key, int64_t revision, Turn* turn, const CallLimits& limits);
  // The release of the owner's key, in one transaction.
  Json ReleaseTxn(const std::string& key, int64_t revision) const;
  void NameHolderLater(const std::string& key, int64_t revision);

  // The waiter key of this process's last hold, deleted by its release
  // and by nothing else. A claim of the same thread under the same lease
  // that finds the mutex free holds it under this name again: etcd keeps
  // every deleted key in its index until a compaction, and each look
  // over the waiters walks all of them, so a new name per claim makes
  // every claim slower than the last. A queued claim always has a new
  // name: a waiter watching a name must not see it come back behind it.
  struct Spare {
    std::string key;
    int64_t lease = 0;
    uint32_t tid = 0;
    uint64_t incarnation = 0;
  };

  Mutex mutex_;
  Hold hold_ TORVISK_GUARDED_BY(mutex_);
  Spare spare_ TORVISK_GUARDED_BY(mutex_);
  // The last claim of this process's found others holding or queued: the
  // next one queues in its first transaction (see Acquire).
  std::atomic<bool> contended_{false};
};

}  // namespace torvisk::platform::cluster::internal
