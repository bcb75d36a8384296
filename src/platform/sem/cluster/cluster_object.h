// SPDX-License-Identifier: MIT
// What every cluster semaphore shares: its keys and its opener key.
//
// A cluster semaphore exists while some process has it open: each opening
// object keeps an opener key bound to its process's lease, so the opens of
// a process that dies, or is cut off, vanish with its lease. Create
// succeeds only when there is no opener (and then sets the state afresh,
// so nothing stale survives); open succeeds only when there is one.
#pragma once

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
  uint32_t CreateWith(const std::function<std::vector<Json>(int64_t lease)>& statePuts,
                      int64_t* revision, int64_t* lease);
  // Opens: ERROR_SEM_NOT_FOUND when nobody has it open. *state is the
  // state key as it was, when there is one.
  uint32_t OpenReading(KeyValue* state, bool* hasState);
  // Puts the opener key again when the lease it was bound to was lost.
  void KeepOpen();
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
};

}  // namespace torvisk::platform::cluster::internal
