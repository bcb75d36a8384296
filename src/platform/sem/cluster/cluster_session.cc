// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_session.h"

#include <pthread.h>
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

namespace torvisk::platform::cluster {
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

std::string ClusterSession::Identity(uint32_t tid) const {
  return "host=" + config_.hostId + " pid=" + std::to_string(SemCurrentPid()) +
         " tid=" + std::to_string(tid) + " start=" +
         std::to_string(SemProcessStartTime(SemCurrentPid())) + " incarnation=" +
         std::to_string(incarnation_);
}

uint32_t ClusterSession::Lease(int64_t* id) {
  return Lease(id, CallLimits(SemCallDeadline(client_.timeoutMs())));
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
  int64_t sent = NowNs();
  Json reply;
  uint32_t rc = client_.Call("/v3/lease/grant", Json{{"TTL", std::to_string(config_.ttlSeconds)}},
                             &reply, true, limits);
  if (rc != NO_ERROR) return rc;
  int64_t granted = Number(reply, "ID");
  int64_t ttl = Number(reply, "TTL");
  if (granted == 0 || ttl <= 0) return ERROR_UNEXP_NET_ERR;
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
    try {
      thread_ = new std::thread(&ClusterSession::KeepAlive, this);
    } catch (...) {
      thread_ = nullptr;  // the lease then lasts its time and is lost
    }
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

bool ClusterSession::DropKey(const std::string& key) {
  return DropKey(key, CallLimits(SemCallDeadline(client_.timeoutMs())));
}

bool ClusterSession::DropKey(const std::string& key, const CallLimits& limits) {
  Json reply;
  if (client_.Call("/v3/kv/deleterange", Json{{"key", Base64Encode(key)}}, &reply, true, limits) ==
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

void ClusterSession::KeepAlive() {
  std::function<bool()> stop = [this] { return stopping_.load(); };
  std::unique_lock<std::mutex> lock(mutex_);
  // Renewed every third of the lease time, each member given a sixth of it
  // to answer: a stalled member costs one share, the next member is asked
  // at once, and a lease is lost only when no member with a leader behind
  // it answers for the better part of a whole lease time.
  const int64_t ttlMs = static_cast<int64_t>(config_.ttlSeconds) * 1000;
  auto interval = std::chrono::milliseconds(ttlMs / 3);
  uint32_t attemptMs = static_cast<uint32_t>(ttlMs / 6 < 300 ? 300 : ttlMs / 6);
  while (!stopping_) {
    bool dropsFailed = false;
    if (revokeLater_ != 0) {
      int64_t old = revokeLater_;
      revokeLater_ = 0;
      lock.unlock();
      Json reply;
      client_.Call("/v3/lease/revoke", Json{{"ID", std::to_string(old)}}, &reply, true, Chore(&stop));
      lock.lock();
      continue;
    }
    if (!dropLater_.empty()) {
      std::vector<std::string> keys;
      keys.swap(dropLater_);
      lock.unlock();
      std::vector<std::string> failed;
      for (const std::string& key : keys) {
        Json reply;
        if (client_.Call("/v3/kv/deleterange", Json{{"key", Base64Encode(key)}}, &reply, true,
                         Chore(&stop)) != NO_ERROR)
          failed.push_back(key);
      }
      lock.lock();
      // Tried again at the next round; gone with the lease at the latest.
      dropsFailed = !failed.empty();
      for (std::string& key : failed) dropLater_.push_back(std::move(key));
      if (lease_ == 0) dropLater_.clear();
    }
    if (!sendLater_.empty()) {
      std::vector<Json> txns;
      txns.swap(sendLater_);
      lock.unlock();
      std::vector<Json> failed;
      for (const Json& txn : txns) {
        Json reply;
        if (client_.Call("/v3/kv/txn", txn, &reply, true, Chore(&stop)) != NO_ERROR)
          failed.push_back(txn);
      }
      lock.lock();
      for (Json& txn : failed) sendLater_.push_back(std::move(txn));
      if (lease_ == 0) sendLater_.clear();
    }
    int64_t lease = lease_;
    if (lease != 0) {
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
                                 &reply, true, limits);
      lock.lock();
      if (lease_ == lease && rc == NO_ERROR) {
        auto result = reply.find("result");
        int64_t ttl = result == reply.end() ? 0 : Number(*result, "TTL");
        if (ttl > 0) {
          confirmedUntilNs_ = sent + ttl * 1000000000;
        } else {
          LoseLease();  // the cluster let it expire
          continue;
        }
      }
    }
    // Work left for later is tried again soon, not only with the renewal;
    // a key to delete does not wait at all (a waiter of this process may
    // be queued behind it), unless deleting just failed.
    auto pause = dropLater_.empty() && sendLater_.empty()
                     ? interval
                     : std::min(interval, std::chrono::milliseconds(500));
    wake_.wait_for(lock, pause, [&] {
      return stopping_ || revokeLater_ != 0 || lease_ != lease || (!dropsFailed && !dropLater_.empty());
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
    client_.Call("/v3/lease/revoke", Json{{"ID", std::to_string(lease)}}, &reply, true,
                 CallLimits(SemDeadline::AfterMs(kRevokeTimeoutMs)));
  }
}

}  // namespace torvisk::platform::cluster
