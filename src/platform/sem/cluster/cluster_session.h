// SPDX-License-Identifier: MIT
// One process's standing with the cluster: the client, the process's one
// lease and the background thread that keeps it alive.
//
// The lease is granted on first use. A lease the keep-alive could not
// renew in time, or that the cluster no longer knows, is lost: whatever
// was bound to it (held mutexes, waits, opens) is no longer this
// process's, and the next use grants a new one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sem/cluster/cluster_config.h"
#include "platform/sem/cluster/etcd_client.h"

namespace torvisk::platform::cluster::internal {

class ClusterSession {
 public:
  explicit ClusterSession(ClusterConfig config);
  ~ClusterSession();  // Stop()
  ClusterSession(const ClusterSession&) = delete;
  ClusterSession& operator=(const ClusterSession&) = delete;

  // The process's session from the environment, made on first use; null
  // when TORVISK_CLUSTER is not set or the session has ended.
  static ClusterSession* Process();
  // Module end: stops the process's session, if there is one.
  static void EndProcess();
  // At module end, before anything is closed: see EtcdClient::BeginExit.
  static void BeginProcessExit();

  EtcdClient& client() { return client_; }
  const ClusterConfig& config() const { return config_; }

  // The current lease, granted if there is none: NO_ERROR, or the
  // client's failure. A grant is sent again when its answer is lost: a
  // lease granted twice leaves an unused one that runs out by itself.
  uint32_t Lease(int64_t* id, const CallLimits& limits);
  uint32_t Lease(int64_t* id);  // within the current REXX call's bound
  // True while `id` is this process's lease and renewed in time.
  bool LeaseValid(int64_t id);

  // A semaphore's own lease (see ClusterObject), granted with this
  // process's TTL and not yet renewed: Share it, or Discard it.
  uint32_t GrantShared(int64_t* id, const CallLimits& limits);
  // Renews a semaphore's lease beside the process's own while this
  // process has the semaphore open (counted: one Unshare for each Share).
  // A lease the process did not grant is renewed at once, so one adopted
  // from another opener is confirmed without waiting a renewal interval.
  void Share(int64_t id);
  // The last Unshare stops the renewals; with `revoke` (the semaphore's
  // keys are gone) the lease is revoked in the background as well.
  void Unshare(int64_t id, bool revoke);
  // A granted lease nobody shares: kept for the next grant while it has
  // time left (unless not to be kept), else revoked in the background.
  void Discard(int64_t id, bool keep = true);
  // True once a renewal found that the cluster no longer knows `id`.
  bool SharedLapsed(int64_t id);

  // Who holds, as written in a waiter key: host, pid, tid, incarnation.
  std::string Identity(uint32_t tid);
  // Changes in a forked child: what an object recorded under another
  // incarnation is the parent's, and the child must not touch its keys.
  uint64_t incarnation();

  // Numbers unique within the process, for key names.
  uint64_t NextNumber();
  // A text no other write of any process carries, to recognise a write of
  // this process's when its answer was lost.
  std::string UniqueTag();

  // Deletes a key of this process's (a waiter that gave up). When the
  // cluster cannot be told now, the keep-alive thread tries again until it
  // can or the lease is gone: a waiter key left behind under a live lease
  // would stop the queue for good. True when deleted now.
  bool DropKey(const std::string& key);
  bool DropKey(const std::string& key, const CallLimits& limits);
  // A transaction of this process's that could not be sent now (a release
  // whose answer never came), sent again by the keep-alive thread until
  // the cluster answers or the lease is gone. It must be safe to apply
  // late or twice (conditioned on the key it frees).
  void SendLater(const Json& txn);

  // A key whose put may or may not have been done (its answer was lost):
  // deleted like DropKey, and deleted again now and then for a while, as
  // a member that stalled with the request in hand may still carry it out
  // when it resumes. A waiter that finds such a key before its own deletes
  // it at once (Abandoned) instead of waiting behind it.
  bool AbandonKey(const std::string& key, const CallLimits& limits);
  bool Abandoned(const std::string& key);

  // Stops the keep-alive and revokes the lease (bounded), so what this
  // process held passes on at once. Later calls fail.
  void Stop();

 private:
  void KeepAlive();
  // Asks the cluster for a lease of the configured TTL: its id and the TTL
  // granted, and when the request was sent (NO_ERROR only with both).
  uint32_t Grant(const CallLimits& limits, int64_t* sentNs, int64_t* id, int64_t* ttl);
  // With mutex_ held: the shared leases due for renewal, and when the
  // next one falls due (0: none is renewed).
  std::vector<int64_t> DueShared(int64_t nowNs) const;
  int64_t NextSharedNs() const;
  void LoseLease();  // with mutex_ held
  void ForgetAfterFork();
  static void AtForkChild();

  ClusterConfig config_;
  EtcdClient client_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int64_t lease_ = 0;
  int64_t confirmedUntilNs_ = 0;  // monotonic; the lease surely lives until then
  int64_t revokeLater_ = 0;       // a lost lease to revoke from the keep-alive thread
  std::vector<std::string> dropLater_;  // keys still to delete
  std::vector<Json> sendLater_;         // transactions still to send
  struct AbandonedKey {
    std::string key;
    int64_t untilNs;  // monotonic; deleted again each round until then
  };
  std::vector<AbandonedKey> abandoned_;
  struct SharedLease {
    uint32_t refs = 0;
    int64_t ttlSeconds = 0;        // 0 until a grant or renewal says
    int64_t confirmedUntilNs = 0;  // monotonic
    int64_t nextRenewNs = 0;       // monotonic
    bool lapsed = false;
  };
  std::map<int64_t, SharedLease> shared_;  // semaphores' leases, by id
  std::vector<int64_t> revokeShared_;      // to revoke from the keep-alive thread
  bool sharedChanged_ = false;             // wakes the keep-alive thread
  int64_t spare_ = 0;                      // granted, unused, not renewed
  int64_t spareUntilNs_ = 0;               // monotonic; it lives until then
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
  std::thread* thread_ = nullptr;  // a pointer: a forked child must not join the parent's
  uint64_t incarnation_;
  uint64_t numbers_ = 0;
  // The process's start time as read for this pid: every claim names it,
  // and reading it costs a file's open, read and close.
  uint32_t startPid_ = 0;
  uint64_t startTime_ = 0;
};

}  // namespace torvisk::platform::cluster::internal
