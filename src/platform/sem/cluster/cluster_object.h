// SPDX-License-Identifier: MIT
// What every cluster semaphore shares: its keys and its opener key.
//
// A cluster semaphore exists while some process has it open: each opening
// object keeps an opener key bound to its process's lease, so the opens of
// a process that dies, or is cut off, vanish with its lease. Create
// succeeds only when there is no opener (and then sets the state afresh,
// so nothing stale survives); open succeeds only when there is one.
//
// The holder and state keys belong to no one opener: they are bound to a
// lease of the semaphore's own, named by its lease key (itself bound to
// it). The create grants it; an open adopts it; every process that has
// the semaphore open renews it beside its own lease. When the last opener
// goes, however it goes, nobody renews it and the cluster removes the
// keys one lease time later (a close by the last opener removes them at
// once). Should it run out while the semaphore is still open (nobody
// could renew it for a whole lease time), the state is gone with it, and
// the next write that needs it lets a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sem/cluster/cluster_keys.h"
#include "platform/sem/cluster/cluster_session.h"
#include "platform/sem/cluster/etcd_requests.h"

namespace torvisk::platform::cluster::internal {

class ClusterObject {
 public:
  ClusterObject(ClusterSession& session, SemKind kind, const std::string& canonical);
  virtual ~ClusterObject() = default;
  ClusterObject(const ClusterObject&) = delete;
  ClusterObject& operator=(const ClusterObject&) = delete;

  const SemKeys& keys() const { return keys_; }
  const std::string& canonical() const { return canonical_; }
  ClusterSession& session() { return session_; }

 protected:
  // Creates: the puts that set the state run with the opener's put, only
  // when nobody has it open. ERROR_DUPLICATE_NAME when somebody has.
  // *revision is the transaction's revision.
  // statePuts gets the process's lease and the semaphore's new one.
  uint32_t CreateWith(
      const std::function<std::vector<Json>(int64_t lease, int64_t semLease)>& statePuts,
      int64_t* revision, int64_t* lease);
  // Opens: ERROR_SEM_NOT_FOUND when nobody has it open. *state is the
  // state key as it was, when there is one.
  uint32_t OpenReading(KeyValue* state, bool* hasState);
  // Puts the opener key again when the lease it was bound to was lost,
  // and lets the semaphore a new lease when its own has run out.
  void KeepOpen();
  // The holder key naming a waiter, and the state key, each put bound to
  // the semaphore's lease; the holder key cleared (a clean release).
  Json HolderPut(const std::string& waiterKey, bool prevKv = true) const;
  Json HolderClear() const;
  Json StatePut(const std::string& value) const;
  // After a write with one of these puts failed with `rc`: true when the
  // semaphore's lease had run out and it has a live one now, so the write
  // is to be built again and sent again.
  bool LeaseRenewed(uint32_t rc, const CallLimits& limits);
  // Removes the opener key, and the semaphore's keys when it was the last.
  void CloseOpener();
  // Deletes one key of this process's; true when the cluster confirmed it
  // now (otherwise the session keeps trying).
  bool DeleteKey(const std::string& key);

  ClusterSession& session_;
  SemKind kind_;
  std::string canonical_;
  SemKeys keys_;
  std::mutex openerMutex_;
  std::string openerKey_;
  int64_t openerLease_ = 0;
  uint64_t openerIncarnation_ = 0;  // the process (not a forked child) that opened

 private:
  // Makes `id` the semaphore's lease, renewed by this process.
  void Adopt(int64_t id);
  // Lets the semaphore a lease when its lease key names none: a new one,
  // or the one another opener put there first. True when it has one.
  bool LetLease(const CallLimits& limits);

  std::mutex leaseMutex_;  // serialises Adopt and LetLease
  std::atomic<int64_t> semLease_{0};
  uint64_t leaseIncarnation_ = 0;  // the process that renews semLease_; 0: none
};

}  // namespace torvisk::platform::cluster::internal
