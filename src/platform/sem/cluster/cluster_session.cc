// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_session.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "platform/os2_types.h"
#include "platform/sem/cluster/base64.h"
#include "platform/sem/cluster/etcd_requests.h"
#include "platform/sem/sem_call_bound.h"
#include "platform/sem/sem_process.h"

namespace torvisk::platform::cluster::internal {
namespace {

int64_t NowNs() {
  timespec t = SemDeadline::Now();
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint64_t RandomToken() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

std::mutex& ProcessMutex() {
  static auto* m = new std::mutex;
  return *m;
}
ClusterSession* g_process = nullptr;
bool g_processEnded = false;
std::atomic<ClusterSession*> g_forkWatched{nullptr};

// Revoking at module end must not hold up the process's exit for long.
constexpr uint32_t kRevokeTimeoutMs = 1000;
// Keys whose put had no answer, deleted again for a while (AbandonKey).
constexpr size_t kMaxAbandoned = 64;
constexpr int64_t kMinAbandonedMs = 60000;
// A renewal refused outright is tried again after this pause.
constexpr int64_t kRenewAgainNs = 200 * 1000000;
// Deletes and releases that could not be sent are tried again this soon.
constexpr int64_t kChoresAgainNs = 500 * 1000000;

}  // namespace

ClusterSession::ClusterSession(ClusterConfig config)
    : config_(std::move(config)), client_(config_.etcd), incarnation_(RandomToken()) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, AtForkChild); });
}

ClusterSession::~ClusterSession() { Stop(); }

ClusterSession* ClusterSession::Process() {
  std::lock_guard<std::mutex> lock(ProcessMutex());
  if (g_process) return g_process;
  if (g_processEnded) return nullptr;
  const ClusterConfig& config = ProcessClusterConfig();
  if (!config.enabled) return nullptr;
  try {
    g_process = new ClusterSession(config);  // lives on: handles may outlive module end
  } catch (...) {
    return nullptr;
  }
  g_forkWatched.store(g_process);
  return g_process;
}

void ClusterSession::EndProcess() {
  ClusterSession* session;
  {
    std::lock_guard<std::mutex> lock(ProcessMutex());
    session = g_process;
    g_processEnded = true;
  }
  if (session) session->Stop();
}

void ClusterSession::BeginProcessExit() {
  std::lock_guard<std::mutex> lock(ProcessMutex());
  if (g_process) g_process->client_.BeginExit();
}

void ClusterSession::AtForkChild() {
  // The child has one thread and none of the parent's standing: its lease
  // and connections stay the parent's.
  if (ClusterSession* s = g_forkWatched.load()) s->ForgetAfterFork();
}

void ClusterSession::ForgetAfterFork() {
  new (&mutex_) std::mutex;  // may have been held by a thread that is not here
  thread_ = nullptr;
  lease_ = 0;
  revokeLater_ = 0;
  confirmedUntilNs_ = 0;
  stopping_ = false;
  // The parent's deferred work is the parent's; a copy another thread was
  // changing at the fork is left behind unread.
  new (&dropLater_) std::vector<std::string>;
  new (&sendLater_) std::vector<Json>;
  new (&abandoned_) std::vector<AbandonedKey>;
  // The semaphores' leases are renewed by the child only for what it
  // opens itself (its objects share them again under its incarnation).
  new (&shared_) std::map<int64_t, SharedLease>;
  new (&revokeShared_) std::vector<int64_t>;
  sharedChanged_ = false;
  spare_ = 0;
  incarnation_ = RandomToken();
  client_.AbandonConnections();
}

uint64_t ClusterSession::incarnation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return incarnation_;
}

uint64_t ClusterSession::NextNumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++numbers_;
}

std::string ClusterSession::UniqueTag() {
  uint64_t n = NextNumber();
  return std::to_string(incarnation_) + "-" + std::to_string(n);
}

std::string ClusterSession::Identity(uint32_t tid) {
  uint32_t pid = SemCurrentPid();
  uint64_t start = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (startPid_ == pid) start = startTime_;
  }
  if (start == 0) {
    // Read again in a forked child, and while it cannot be read at all.
    start = SemProcessStartTime(pid);
    std::lock_guard<std::mutex> lock(mutex_);
    startPid_ = pid;
    startTime_ = start;
  }
  return "host=" + config_.hostId + " pid=" + std::to_string(pid) + " tid=" + std::to_string(tid) +
         " start=" + std::to_string(start) + " incarnation=" + std::to_string(incarnation_);
}

uint32_t ClusterSession::Lease(int64_t* id) {
  return Lease(id, CallLimits(SemCallDeadline(client_.timeoutMs())));
}

uint32_t ClusterSession::Grant(const CallLimits& limits, int64_t* sentNs, int64_t* id, int64_t* ttl) {
  // The lease's time counts from the request's sending: its end is never
  // taken for later than the cluster's.
  *sentNs = NowNs();
  Json reply;
  uint32_t rc = client_.Call("/v3/lease/grant", Json{{"TTL", std::to_string(config_.ttlSeconds)}},
                             &reply, limits);
  if (rc != NO_ERROR) return rc;
  *id = Number(reply, "ID");
  *ttl = Number(reply, "TTL");
  return *id == 0 || *ttl <= 0 ? ERROR_UNEXP_NET_ERR : NO_ERROR;
}

uint32_t ClusterSession::Lease(int64_t* id, const CallLimits& limits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return ERROR_UNEXP_NET_ERR;
    if (lease_ != 0 && NowNs() < confirmedUntilNs_) {
      *id = lease_;
      return NO_ERROR;
    }
    if (lease_ != 0) LoseLease();
  }
  int64_t sent = 0, granted = 0, ttl = 0;
  uint32_t rc = Grant(limits, &sent, &granted, &ttl);
  if (rc != NO_ERROR) return rc;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return ERROR_UNEXP_NET_ERR;
  if (lease_ != 0 && NowNs() < confirmedUntilNs_) {
    // Another thread was quicker; this one's lease goes unused.
    revokeLater_ = granted;
    wake_.notify_all();
    *id = lease_;
    return NO_ERROR;
  }
  lease_ = granted;
  confirmedUntilNs_ = sent + ttl * 1000000000;
  if (!thread_) {
    // The keep-alive thread takes no signal meant for the process: the
    // kernel hands a process-directed signal (Ctrl-C, SIGHUP, SIGTERM) to
    // any thread that does not block it, and the interpreter's handlers
    // run only on the interpreter's own thread (on this one they crashed).
    sigset_t all, before;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&all, fault);
    bool masked = pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
    try {
      thread_ = new std::thread(&ClusterSession::KeepAlive, this);
    } catch (...) {
      thread_ = nullptr;  // the lease then lasts its time and is lost
    }
    if (masked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  wake_.notify_all();
  *id = lease_;
  return NO_ERROR;
}

bool ClusterSession::LeaseValid(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id == 0 || id != lease_) return false;
  if (NowNs() < confirmedUntilNs_) return true;
  LoseLease();
  return false;
}

uint32_t ClusterSession::GrantShared(int64_t* id, const CallLimits& limits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return ERROR_UNEXP_NET_ERR;
    // A create that found the name taken left its lease unused: the next
    // create takes it while it still has half its time (a create or open
    // of a name that exists costs no grant each time).
    if (spare_ != 0) {
      int64_t id0 = spare_;
      int64_t until = spareUntilNs_;
      spare_ = 0;
      if (NowNs() + static_cast<int64_t>(config_.ttlSeconds) * 500000000 < until) {
        try {
          SharedLease& s = shared_[id0];
          s.ttlSeconds = config_.ttlSeconds;
          s.confirmedUntilNs = until;
          s.nextRenewNs = NowNs();  // renewed at once once shared
          *id = id0;
          return NO_ERROR;
        } catch (...) {
        }
      }
      try {
        revokeShared_.push_back(id0);
      } catch (...) {
      }
    }
  }
  int64_t sent = 0, granted = 0, ttl = 0;
  uint32_t rc = Grant(limits, &sent, &granted, &ttl);
  if (rc != NO_ERROR) return rc;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    SharedLease& s = shared_[granted];
    s.ttlSeconds = ttl;
    s.confirmedUntilNs = sent + ttl * 1000000000;
    s.nextRenewNs = NowNs() + ttl * 1000000000 / 3;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // unused, it runs out by itself
  }
  *id = granted;
  return NO_ERROR;
}

void ClusterSession::Share(int64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    auto it = shared_.find(id);
    if (it == shared_.end()) {
      shared_[id].nextRenewNs = NowNs();
      it = shared_.find(id);
    }
    if (++it->second.refs == 1) {
      sharedChanged_ = true;  // renewed from now on
      wake_.notify_all();
    }
  } catch (...) {
    // Not renewed by this process: the semaphore's keys then last as long
    // as its other openers renew them, and a lapse is mended on next use.
  }
}

void ClusterSession::Unshare(int64_t id, bool revoke) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = shared_.find(id);
  if (it == shared_.end()) return;
  if (it->second.refs > 1) {
    --it->second.refs;
    return;
  }
  shared_.erase(it);
  if (!revoke) return;
  try {
    revokeShared_.push_back(id);
  } catch (...) {
    return;  // it runs out by itself
  }
  sharedChanged_ = true;
  wake_.notify_all();
}

void ClusterSession::Discard(int64_t id, bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = shared_.find(id);
  if (it != shared_.end() && it->second.refs == 0) {
    int64_t until = it->second.confirmedUntilNs;
    shared_.erase(it);
    if (keep && spare_ == 0 && until > NowNs()) {
      spare_ = id;
      spareUntilNs_ = until;
      return;
    }
  }
  try {
    revokeShared_.push_back(id);
  } catch (...) {
    return;
  }
  sharedChanged_ = true;
  wake_.notify_all();
}

bool ClusterSession::SharedLapsed(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = shared_.find(id);
  return it != shared_.end() && it->second.lapsed;
}

bool ClusterSession::DropKey(const std::string& key) {
  return DropKey(key, CallLimits(SemCallDeadline(client_.timeoutMs())));
}

bool ClusterSession::DropKey(const std::string& key, const CallLimits& limits) {
  Json reply;
  if (client_.Call("/v3/kv/deleterange", Json{{"key", Base64Encode(key)}}, &reply, limits) ==
      NO_ERROR)
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    dropLater_.push_back(key);
  } catch (...) {
  }
  wake_.notify_all();
  return false;
}

void ClusterSession::SendLater(const Json& txn) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    sendLater_.push_back(txn);
  } catch (...) {
    return;  // the lease's end frees the key
  }
  wake_.notify_all();
}

bool ClusterSession::AbandonKey(const std::string& key, const CallLimits& limits) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t keepMs = std::max<int64_t>(kMinAbandonedMs, int64_t{3} * config_.ttlSeconds * 1000);
    bool known = false;
    for (const AbandonedKey& a : abandoned_) known = known || a.key == key;
    if (!known) {
      // Bounded: the oldest goes first.
      if (abandoned_.size() >= kMaxAbandoned) abandoned_.erase(abandoned_.begin());
      try {
        abandoned_.push_back({key, NowNs() + keepMs * 1000000});
      } catch (...) {
      }
    }
  }
  return DropKey(key, limits);
}

bool ClusterSession::Abandoned(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const AbandonedKey& a : abandoned_)
    if (a.key == key) return true;
  return false;
}

void ClusterSession::LoseLease() {
  revokeLater_ = lease_;
  lease_ = 0;
  confirmedUntilNs_ = 0;
  wake_.notify_all();
}

namespace {

// What the keep-alive thread does besides renewing is bounded short, so a
// renewal is never held up for long.
CallLimits Chore(const std::function<bool()>* stop) {
  CallLimits limits(SemDeadline::AfterMs(kRevokeTimeoutMs));
  limits.stop = stop;
  return limits;
}

}  // namespace

std::vector<int64_t> ClusterSession::DueShared(int64_t nowNs) const {
  std::vector<int64_t> due;
  try {
    for (const auto& [id, s] : shared_)
      if (s.refs > 0 && !s.lapsed && s.nextRenewNs <= nowNs) due.push_back(id);
  } catch (...) {
    // The ones gathered now; the rest next time round.
  }
  return due;
}

int64_t ClusterSession::NextSharedNs() const {
  int64_t next = 0;
  for (const auto& [id, s] : shared_)
    if (s.refs > 0 && !s.lapsed && (next == 0 || s.nextRenewNs < next)) next = s.nextRenewNs;
  return next;
}

void ClusterSession::KeepAlive() {
  std::function<bool()> stop = [this] { return stopping_.load(); };
  std::unique_lock<std::mutex> lock(mutex_);
  // Renewed every third of the lease time, each member given a sixth of it
  // to answer: a stalled member costs one share, the next member is asked
  // at once, and a lease is lost only when no member with a leader behind
  // it answers for the better part of a whole lease time.
  const int64_t ttlMs = static_cast<int64_t>(config_.ttlSeconds) * 1000;
  const int64_t intervalNs = ttlMs / 3 * 1000000;
  uint32_t attemptMs = static_cast<uint32_t>(ttlMs / 6 < 300 ? 300 : ttlMs / 6);
  int64_t renewedLease = 0;
  int64_t nextRenewNs = 0;
  while (!stopping_) {
    if (revokeLater_ != 0) {
      int64_t old = revokeLater_;
      revokeLater_ = 0;
      lock.unlock();
      Json reply;
      client_.Call("/v3/lease/revoke", Json{{"ID", std::to_string(old)}}, &reply, Chore(&stop));
      lock.lock();
      continue;
    }
    sharedChanged_ = false;
    int64_t lease = lease_;
    if (lease != renewedLease) {
      renewedLease = lease;  // granted just now: first renewal a third on
      nextRenewNs = NowNs() + intervalNs;
    }
    if (lease != 0 && NowNs() >= nextRenewNs) {
      if (NowNs() >= confirmedUntilNs_) {
        LoseLease();
        continue;
      }
      // Tried on member after member while the lease lasts.
      int64_t leftMs = (confirmedUntilNs_ - NowNs()) / 1000000;
      CallLimits limits(SemDeadline::AfterMs(static_cast<uint64_t>(leftMs > 1 ? leftMs : 1)));
      limits.attemptMs = attemptMs;
      limits.stop = &stop;
      lock.unlock();
      int64_t sent = NowNs();
      Json reply;
      uint32_t rc = client_.Call("/v3/lease/keepalive", Json{{"ID", std::to_string(lease)}},
                                 &reply, limits);
      lock.lock();
      nextRenewNs = NowNs() + intervalNs;
      if (lease_ == lease && rc == NO_ERROR) {
        auto result = reply.find("result");
        int64_t ttl = result == reply.end() ? 0 : Number(*result, "TTL");
        if (ttl > 0) {
          confirmedUntilNs_ = sent + ttl * 1000000000;
        } else {
          LoseLease();  // the cluster let it expire
          continue;
        }
      } else if (lease_ == lease) {
        // Soon again, until the lease is confirmed or gone.
        nextRenewNs = NowNs() + std::min<int64_t>(intervalNs, kRenewAgainNs);
      }
    }
    // The semaphores' leases after the process's own, each on its own
    // time (they may have been granted with another TTL), each renewal
    // given no more than the process's own renewal may wait for.
    for (int64_t id : DueShared(NowNs())) {
      if (stopping_ || (lease_ != 0 && NowNs() >= nextRenewNs)) break;
      auto at = shared_.find(id);
      if (at == shared_.end() || at->second.refs == 0) continue;  // closed meanwhile
      SharedLease due = at->second;
      int64_t sharedMs = (due.ttlSeconds > 0 ? due.ttlSeconds * 1000 : ttlMs) / 6;
      if (sharedMs < 300) sharedMs = 300;
      int64_t capMs = std::min<int64_t>(sharedMs, attemptMs);
      // Until its confirmed end; one not confirmed yet (adopted) or past
      // it (the cluster may still keep it) gets two members' shares.
      int64_t leftMs = (due.confirmedUntilNs - NowNs()) / 1000000;
      if (leftMs <= 0) leftMs = 2 * capMs;
      CallLimits limits(SemDeadline::AfterMs(static_cast<uint64_t>(std::min(leftMs, 2 * capMs))));
      limits.attemptMs = static_cast<uint32_t>(capMs);
      limits.stop = &stop;
      lock.unlock();
      int64_t sent = NowNs();
      Json reply;
      uint32_t rc = client_.Call("/v3/lease/keepalive", Json{{"ID", std::to_string(id)}}, &reply,
                                 limits);
      lock.lock();
      auto it = shared_.find(id);
      if (it == shared_.end()) continue;  // closed meanwhile
      SharedLease& s = it->second;
      if (rc != NO_ERROR) {
        s.nextRenewNs = NowNs() + kRenewAgainNs;
        break;  // the cluster is likely out of reach: the rest wait a little
      }
      auto result = reply.find("result");
      int64_t ttl = result == reply.end() ? 0 : Number(*result, "TTL");
      if (ttl > 0) {
        s.ttlSeconds = ttl;
        s.confirmedUntilNs = sent + ttl * 1000000000;
        s.nextRenewNs = NowNs() + ttl * 1000000000 / 3;
      } else {
        s.lapsed = true;  // its keys are gone; the next use lets a new one
      }
    }
    // Chores after the renewal, each given up at its first failure (the
    // cluster is likely out of reach) so they never hold a renewal up long.
    bool choresFailed = false;
    if (!revokeShared_.empty()) {
      // Unused leases: one that cannot be revoked now runs out by itself.
      std::vector<int64_t> ids;
      ids.swap(revokeShared_);
      lock.unlock();
      for (int64_t id : ids) {
        Json reply;
        if (client_.Call("/v3/lease/revoke", Json{{"ID", std::to_string(id)}}, &reply,
                         Chore(&stop)) != NO_ERROR) {
          choresFailed = true;
          break;
        }
      }
      lock.lock();
    }
    if (!dropLater_.empty() && !choresFailed) {
      std::vector<std::string> keys;
      keys.swap(dropLater_);
      lock.unlock();
      size_t done = 0;
      for (; done < keys.size(); ++done) {
        Json reply;
        if (client_.Call("/v3/kv/deleterange", Json{{"key", Base64Encode(keys[done])}}, &reply,
                         Chore(&stop)) != NO_ERROR)
          break;
      }
      lock.lock();
      // Tried again soon; gone with the lease at the latest.
      choresFailed = done < keys.size();
      for (size_t i = done; i < keys.size(); ++i) dropLater_.push_back(std::move(keys[i]));
      if (lease_ == 0) dropLater_.clear();
    }
    if (!sendLater_.empty() && !choresFailed) {
      std::vector<Json> txns;
      txns.swap(sendLater_);
      lock.unlock();
      size_t done = 0;
      for (; done < txns.size(); ++done) {
        Json reply;
        if (client_.Call("/v3/kv/txn", txns[done], &reply, Chore(&stop)) != NO_ERROR) break;
      }
      lock.lock();
      choresFailed = done < txns.size();
      for (size_t i = done; i < txns.size(); ++i) sendLater_.push_back(std::move(txns[i]));
      if (lease_ == 0) sendLater_.clear();
    }
    if (!abandoned_.empty() && !choresFailed) {
      int64_t now = NowNs();
      std::vector<std::string> again;
      for (auto it = abandoned_.begin(); it != abandoned_.end();) {
        if (it->untilNs <= now || lease_ == 0) {
          it = abandoned_.erase(it);
        } else {
          again.push_back(it->key);
          ++it;
        }
      }
      lock.unlock();
      for (const std::string& key : again) {
        Json reply;
        if (client_.Call("/v3/kv/deleterange", Json{{"key", Base64Encode(key)}}, &reply,
                         Chore(&stop)) != NO_ERROR) {
          choresFailed = true;
          break;
        }
      }
      lock.lock();
    }
    // Work left for later is tried again soon, not only with the renewal;
    // new work does not wait at all (a waiter of this process may be
    // queued behind a key to delete), unless a chore just failed.
    int64_t waitNs = lease_ != 0 ? nextRenewNs - NowNs() : intervalNs;
    if (waitNs <= 0 && lease_ != 0) continue;
    if (waitNs <= 0) waitNs = intervalNs;
    if (!dropLater_.empty() || !sendLater_.empty()) waitNs = std::min<int64_t>(waitNs, kChoresAgainNs);
    int64_t sharedNs = NextSharedNs();
    if (sharedNs != 0) {
      if (sharedNs <= NowNs()) continue;
      waitNs = std::min<int64_t>(waitNs, sharedNs - NowNs());
    }
    wake_.wait_for(lock, std::chrono::nanoseconds(waitNs), [&] {
      return stopping_ || revokeLater_ != 0 || lease_ != renewedLease || sharedChanged_ ||
             (!choresFailed && (!dropLater_.empty() || !sendLater_.empty()));
    });
  }
}

void ClusterSession::Stop() {
  std::thread* thread;
  int64_t lease;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    thread = thread_;
    thread_ = nullptr;
    lease = lease_;
    lease_ = 0;
    wake_.notify_all();
  }
  if (thread) {
    thread->join();
    delete thread;
  }
  if (lease != 0) {
    Json reply;
    client_.Call("/v3/lease/revoke", Json{{"ID", std::to_string(lease)}}, &reply,
                 CallLimits(SemDeadline::AfterMs(kRevokeTimeoutMs)));
  }
}

}  // namespace torvisk::platform::cluster::internal
