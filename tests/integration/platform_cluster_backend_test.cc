// SPDX-License-Identifier: MIT
// The cluster backend against a real one-member etcd started here: the
// gateway client, and mutexes and events seen from two sessions (two
// processes' standing, with different host identities).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "etcd_cluster.h"
#include "platform/os2_types.h"
#include "platform/sem/cluster/base64.h"
#include "platform/sem/cluster/cluster_event.h"
#include "platform/sem/cluster/cluster_keys.h"
#include "platform/sem/cluster/cluster_mutex.h"
#include "platform/sem/cluster/etcd_requests.h"

namespace torvisk::platform::cluster::internal {
namespace {

using test::EtcdCluster;
using Clock = std::chrono::steady_clock;

// Polls until `done` says so, for up to 30 s (waits on a loaded machine
// get a generous bound).
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class ClusterBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!EtcdCluster::Available()) return;
    etcd_ = new EtcdCluster();
  }
  static void TearDownTestSuite() {
    delete etcd_;
    etcd_ = nullptr;
  }
  void SetUp() override {
    if (!etcd_) GTEST_SKIP() << "etcd is not installed";
    ASSERT_TRUE(etcd_->ok()) << etcd_->error();
  }

  static ClusterConfig Config(const std::string& host, const std::string& endpoints = "") {
    ClusterConfig c;
    c.enabled = true;
    c.etcd.endpoints = {endpoints.empty() ? etcd_->Endpoint(0) : endpoints};
    c.ttlSeconds = 2;
    c.hostId = host;
    c.userName = "test" + std::to_string(getpid());
    return c;
  }
  static std::string Name(const char* what) {
    return std::string("\\SEM32\\CLUSTER\\") + what + std::to_string(getpid());
  }

  static EtcdCluster* etcd_;
};
EtcdCluster* ClusterBackend::etcd_ = nullptr;

TEST_F(ClusterBackend, ClientPutsRangesAndRunsTransactions) {
  EtcdClient client(Config("a").etcd);
  std::string key = "/torvisk-test/" + std::to_string(getpid()) + "/k";
  Json reply;
  ASSERT_EQ(client.CallOnce("/v3/kv/put", PutOp(key, std::string("v\0x", 3))["request_put"], &reply), NO_ERROR);
  ASSERT_EQ(client.Call("/v3/kv/range", Json{{"key", Base64Encode(key)}}, &reply), NO_ERROR);
  std::vector<KeyValue> kvs = Kvs(reply);
  ASSERT_EQ(kvs.size(), 1u);
  EXPECT_EQ(kvs[0].value, std::string("v\0x", 3));
  Json txn = Txn({Compare(key, "VERSION", "EQUAL", 1)}, {PutOp(key, "w", 0, true)}, {RangeOp(key)});
  ASSERT_EQ(client.CallOnce("/v3/kv/txn", txn, &reply), NO_ERROR);
  EXPECT_TRUE(Flag(reply, "succeeded"));
  ASSERT_EQ(client.CallOnce("/v3/kv/txn", txn, &reply), NO_ERROR);
  EXPECT_FALSE(Flag(reply, "succeeded"));
  EXPECT_EQ(Kvs(TxnResponse(reply, 0, "response_range"))[0].value, "w");
}

TEST_F(ClusterBackend, ClientLeasesAndWatches) {
  EtcdClient client(Config("a").etcd);
  Json reply;
  ASSERT_EQ(client.CallOnce("/v3/lease/grant", Json{{"TTL", "5"}}, &reply), NO_ERROR);
  int64_t lease = Number(reply, "ID");
  ASSERT_NE(lease, 0);
  std::string key = "/torvisk-test/" + std::to_string(getpid()) + "/leased";
  ASSERT_EQ(client.CallOnce("/v3/kv/put", PutOp(key, "x", lease)["request_put"], &reply), NO_ERROR);
  int64_t revision = HeaderRevision(reply);
  ASSERT_EQ(client.Call("/v3/lease/keepalive", Json{{"ID", std::to_string(lease)}}, &reply), NO_ERROR);
  EXPECT_GT(Number(reply["result"], "TTL"), 0);
  std::thread revoker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Json r;
    client.Call("/v3/lease/revoke", Json{{"ID", std::to_string(lease)}}, &r);
  });
  bool deleted = false;
  uint32_t rc = client.Watch(
      Json{{"key", Base64Encode(key)}, {"start_revision", std::to_string(revision + 1)}},
      [&](const Json& result) {
        for (const Json& e : result.value("events", Json::array()))
          if (e.value("type", "") == "DELETE") deleted = true;
        return deleted;
      },
      SemDeadline::AfterMs(5000), nullptr);
  revoker.join();
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_TRUE(deleted);
  ASSERT_EQ(client.Call("/v3/lease/keepalive", Json{{"ID", std::to_string(lease)}}, &reply), NO_ERROR);
  EXPECT_EQ(Number(reply["result"], "TTL"), 0);
}

TEST_F(ClusterBackend, UnreachableMemberFailsWithinTheBoundAndTheNextOneServes) {
  ClusterConfig c = Config("a", "http://127.0.0.1:1");
  c.etcd.timeoutMs = 700;
  EtcdClient dead(c.etcd);
  Json reply;
  auto start = Clock::now();
  EXPECT_EQ(dead.Call("/v3/kv/range", Json{{"key", "AA=="}}, &reply), ERROR_UNEXP_NET_ERR);
  EXPECT_LT(MsSince(start), 3000);
  c.etcd.endpoints.push_back(etcd_->Endpoint(0));
  EtcdClient second(c.etcd);
  EXPECT_EQ(second.Call("/v3/kv/range", Json{{"key", "AA=="}}, &reply), NO_ERROR);
}

TEST_F(ClusterBackend, MutexExcludesAcrossHostsNestsAndPassesOnRelease) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("EXCL");
  ClusterMutex ma(a, SemKind::kMutex, name), mb(b, SemKind::kMutex, name);
  ASSERT_EQ(mb.Open(), ERROR_SEM_NOT_FOUND);
  ASSERT_EQ(ma.Create(false), NO_ERROR);
  EXPECT_EQ(ClusterMutex(b, SemKind::kMutex, name).Create(false), ERROR_DUPLICATE_NAME);
  ASSERT_EQ(mb.Open(), NO_ERROR);

  ASSERT_EQ(ma.Request(SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(ma.Request(100), NO_ERROR);  // nests
  EXPECT_EQ(mb.Request(SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  auto start = Clock::now();
  EXPECT_EQ(mb.Request(300), ERROR_TIMEOUT);
  EXPECT_GE(MsSince(start), 290);
  EXPECT_EQ(mb.Release(), ERROR_NOT_OWNER);
  uint32_t pid = 0, tid = 0, count = 0;
  EXPECT_EQ(mb.Query(&pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ma.Query(&pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);

  std::atomic<uint32_t> waited{0xFFFF};
  std::thread waiter([&] { waited = mb.Request(5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ma.Release(), NO_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waited.load(), 0xFFFFu);  // still nested once
  EXPECT_EQ(ma.Release(), NO_ERROR);
  waiter.join();
  EXPECT_EQ(waited.load(), NO_ERROR);
  EXPECT_EQ(ma.Release(), ERROR_NOT_OWNER);
}

// etcd keeps a deleted key in its index until a compaction and every
// look over the waiters walks all of them: a thread's uncontended claims
// hold under one waiter name. A name comes back only while no other waiter
// waits (one watching it would take the new key for the old one and wait
// behind a claim queued behind itself); a queued claim has a new one.
TEST_F(ClusterBackend, UncontendedClaimsReuseOneWaiterNameAndQueuedOnesNever) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("NAMES");
  SemKeys keys = KeysFor(Config("x").userName, SemKind::kMutex, name);
  ClusterMutex ma(a, SemKind::kMutex, name), mb(b, SemKind::kMutex, name);
  ASSERT_EQ(ma.Create(false), NO_ERROR);
  ASSERT_EQ(mb.Open(), NO_ERROR);
  // The waiter key of a hold with nobody waiting: the one waiter key.
  auto heldName = [&] {
    Json reply;
    Json range = {{"key", Base64Encode(keys.waiters)},
                  {"range_end", Base64Encode(PrefixEnd(keys.waiters))},
                  {"keys_only", true}};
    EXPECT_EQ(a.client().Call("/v3/kv/range", range, &reply), NO_ERROR);
    std::vector<KeyValue> kvs = Kvs(reply);
    EXPECT_EQ(kvs.size(), 1u);
    return kvs.empty() ? std::string() : kvs[0].key;
  };

  // Until two waiter keys live (the holder's and one queued behind it).
  auto awaitQueued = [&](ClusterSession& s) {
    for (auto start = Clock::now(); MsSince(start) < 30000;) {
      Json reply;
      Json range = {{"key", Base64Encode(keys.waiters)},
                    {"range_end", Base64Encode(PrefixEnd(keys.waiters))},
                    {"count_only", true}};
      if (s.client().Call("/v3/kv/range", range, &reply) == NO_ERROR && Number(reply, "count") >= 2)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  std::set<std::string> held;
  for (uint32_t timeout : {SEM_INDEFINITE_WAIT, 0u, 1000u, SEM_INDEFINITE_WAIT, 0u, SEM_INDEFINITE_WAIT}) {
    ASSERT_EQ(ma.Request(timeout), NO_ERROR);
    held.insert(heldName());
    ASSERT_EQ(ma.Release(), NO_ERROR);
  }
  EXPECT_EQ(held.size(), 1u);

  // Contended: b queues behind a, then a behind b, its old name free again.
  ASSERT_EQ(ma.Request(0), NO_ERROR);
  std::atomic<uint32_t> got{0xFFFF};
  std::thread waiterB([&] {
    got = mb.Request(60000);
    if (got != NO_ERROR) return;
    awaitQueued(b);  // a queues meanwhile
    mb.Release();
  });
  EXPECT_TRUE(awaitQueued(a));
  ASSERT_EQ(ma.Release(), NO_ERROR);
  EXPECT_EQ(ma.Request(60000), NO_ERROR);  // queued behind b
  waiterB.join();
  EXPECT_EQ(got.load(), NO_ERROR);
  held.insert(heldName());
  EXPECT_EQ(held.size(), 2u);
  ASSERT_EQ(ma.Release(), NO_ERROR);
  ASSERT_EQ(ma.Request(0), NO_ERROR);
  EXPECT_EQ(held.count(heldName()), 1u);  // uncontended again: an earlier name
  ASSERT_EQ(ma.Release(), NO_ERROR);

  // The waiters' whole history: a name is created again only while no
  // other waiter key lives. A marker key ends the watch.
  std::string marker = keys.waiters + "~end";
  Json reply;
  ASSERT_EQ(a.client().Call("/v3/kv/put", PutOp(marker, "")["request_put"], &reply), NO_ERROR);
  std::set<std::string> live, gone;
  int reused = 0;
  bool ended = false;
  uint32_t rc = a.client().Watch(
      Json{{"key", Base64Encode(keys.waiters)}, {"range_end", Base64Encode(PrefixEnd(keys.waiters))},
           {"start_revision", "1"}},
      [&](const Json& result) {
        for (const Json& e : result.value("events", Json::array())) {
          KeyValue kv = ReadKv(e.value("kv", Json::object()));
          if (kv.key == marker) ended = true;
          if (ended) break;
          if (e.value("type", "") == "DELETE") {
            live.erase(kv.key);
            gone.insert(kv.key);
          } else if (live.insert(kv.key).second && gone.count(kv.key)) {
            ++reused;
            EXPECT_EQ(live.size(), 1u) << kv.key << " was created again while others waited";
          }
        }
        return ended;
      },
      SemDeadline::AfterMs(10000), nullptr);
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_TRUE(ended);
  EXPECT_GE(reused, 5);
  EXPECT_TRUE(live.empty());
}

TEST_F(ClusterBackend, NestingStopsAt65535) {
  ClusterSession a(Config("host-a"));
  ClusterMutex m(a, SemKind::kMutex, Name("NEST"));
  ASSERT_EQ(m.Create(true), NO_ERROR);
  for (uint32_t i = 1; i < 65535; ++i) ASSERT_EQ(m.Request(0), NO_ERROR) << i;
  EXPECT_EQ(m.Request(0), ERROR_TOO_MANY_SEM_REQUESTS);
}

TEST_F(ClusterBackend, OwnerWhoseLeaseEndsPassesItOnWithOwnerDied) {
  // A timed claim, a try and a claim without limit; the claimant's first
  // claim and one after claims that found the mutex free.
  for (uint32_t timeout : {3000u, 0u, SEM_INDEFINITE_WAIT}) {
    for (bool claimedBefore : {false, true}) {
      SCOPED_TRACE(std::to_string(timeout) + (claimedBefore ? " after claims" : " first"));
      ClusterSession a(Config("host-a")), b(Config("host-b"));
      std::string name = Name("DIED") + std::to_string(timeout) + (claimedBefore ? "B" : "F");
      ClusterMutex ma(a, SemKind::kMutex, name), mb(b, SemKind::kMutex, name);
      ASSERT_EQ(ma.Create(!claimedBefore), NO_ERROR);
      ASSERT_EQ(mb.Open(), NO_ERROR);
      if (claimedBefore) {
        ASSERT_EQ(mb.Request(0), NO_ERROR);
        ASSERT_EQ(mb.Release(), NO_ERROR);
        ASSERT_EQ(ma.Request(0), NO_ERROR);
      }
      // The owner's standing ends without a release: its lease is revoked.
      a.Stop();
      EXPECT_EQ(mb.Request(timeout), ERROR_SEM_OWNER_DIED);
      EXPECT_EQ(mb.Release(), NO_ERROR);
      EXPECT_EQ(mb.Request(0), NO_ERROR);  // released cleanly since
      EXPECT_EQ(mb.Release(), NO_ERROR);
    }
  }
}

// The keys of one mutex as the cluster holds them.
struct MutexKeys {
  size_t waiters = 0;
  std::string holder;
};

MutexKeys ReadMutexKeys(ClusterSession& session, const std::string& name) {
  SemKeys keys = KeysFor(session.config().userName, SemKind::kMutex, name);
  MutexKeys out;
  Json reply;
  if (session.client().Call("/v3/kv/range",
                            Json{{"key", Base64Encode(keys.waiters)},
                                 {"range_end", Base64Encode(PrefixEnd(keys.waiters))},
                                 {"count_only", true}},
                            &reply) == NO_ERROR)
    out.waiters = static_cast<size_t>(Number(reply, "count"));
  if (session.client().Call("/v3/kv/range", Json{{"key", Base64Encode(keys.holder)}}, &reply) == NO_ERROR) {
    std::vector<KeyValue> kvs = Kvs(reply);
    if (!kvs.empty()) out.holder = kvs[0].value;
  }
  return out;
}

// A released mutex passes to the next waiter without a write of its own:
// its token is the release's revision, and it names itself in the holder
// key only afterwards. Until then SemMOwned's check must go by the queue
// (emulated: the holder key cleared again); once it has, its death reaches
// the next owner, whether that one was queued at the hand-over or came
// after the death.
class HandedOnOwner : public ClusterBackend, public ::testing::WithParamInterface<bool> {};

TEST_P(HandedOnOwner, IsConfirmedByTheQueueAndItsDeathReachesTheNextOwner) {
  const bool nextQueuedBefore = GetParam();
  ClusterSession a(Config("host-a")), b(Config("host-b")), c(Config("host-c"));
  std::string name = Name(nextQueuedBefore ? "HANDQ" : "HANDL");
  ClusterMutex ma(a, SemKind::kMutex, name), mb(b, SemKind::kMutex, name), mc(c, SemKind::kMutex, name);
  ASSERT_EQ(ma.Create(true), NO_ERROR);
  ASSERT_EQ(mb.Open(), NO_ERROR);
  ASSERT_EQ(mc.Open(), NO_ERROR);
  uint64_t tokenA = 0;
  ASSERT_EQ(ma.Fence(false, &tokenA), NO_ERROR);

  // b's claim and its checks run on its own thread: a 32-bit mutex is the thread's.
  std::promise<std::pair<uint32_t, uint64_t>> claimed;  // the claim's code, its token
  std::promise<void> check;
  std::promise<uint64_t> confirmed;
  std::thread bThread([&] {
    uint32_t rc = mb.Request(30000);
    uint64_t token = 0;
    mb.Fence(false, &token);
    claimed.set_value({rc, token});
    check.get_future().wait();
    mb.Fence(true, &token);
    confirmed.set_value(token);
  });
  ASSERT_TRUE(Eventually([&] { return ReadMutexKeys(a, name).waiters == 2; }));
  std::atomic<uint32_t> cResult{0xFFFF};
  std::thread cThread;
  if (nextQueuedBefore) {
    cThread = std::thread([&] {
      cResult = mc.Request(30000);
      if (cResult == NO_ERROR || cResult == ERROR_SEM_OWNER_DIED) mc.Release();
    });
    ASSERT_TRUE(Eventually([&] { return ReadMutexKeys(a, name).waiters == 3; }));
  }
  ASSERT_EQ(ma.Release(), NO_ERROR);
  std::future<std::pair<uint32_t, uint64_t>> bClaim = claimed.get_future();
  ASSERT_EQ(bClaim.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [bCode, bToken] = bClaim.get();
  EXPECT_EQ(bCode, NO_ERROR);
  EXPECT_GT(bToken, tokenA);
  std::string bKey;
  ASSERT_TRUE(Eventually([&] {
    bKey = ReadMutexKeys(a, name).holder;
    return bKey.find("/w/") != std::string::npos;
  })) << "the new owner never named itself: " << bKey;

  // b's token is the revision of a's release: the holder key named a just
  // before it and was cleared by it.
  SemKeys keys = KeysFor(a.config().userName, SemKind::kMutex, name);
  auto holderAt = [&](uint64_t revision) {
    Json reply;
    EXPECT_EQ(a.client().Call("/v3/kv/range",
                              Json{{"key", Base64Encode(keys.holder)}, {"revision", std::to_string(revision)}},
                              &reply),
              NO_ERROR);
    std::vector<KeyValue> kvs = Kvs(reply);
    return kvs.empty() ? std::string() : kvs[0].value;
  };
  EXPECT_EQ(holderAt(bToken), "");
  EXPECT_NE(holderAt(bToken - 1), "");
  Json reply;
  ASSERT_EQ(a.client().CallOnce("/v3/kv/deleterange", Json{{"key", Base64Encode(keys.holder)}}, &reply),
            NO_ERROR);
  // The queue, not the holder key, says that b owns it.
  check.set_value();
  std::future<uint64_t> bConfirmed = confirmed.get_future();
  ASSERT_EQ(bConfirmed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(bConfirmed.get(), bToken);
  bThread.join();
  ASSERT_EQ(a.client().CallOnce("/v3/kv/put", PutOp(keys.holder, bKey)["request_put"], &reply), NO_ERROR);

  b.Stop();  // b's standing ends without a release: its lease is revoked
  if (nextQueuedBefore) {
    cThread.join();
    EXPECT_EQ(cResult.load(), ERROR_SEM_OWNER_DIED);
  } else {
    ASSERT_TRUE(Eventually([&] { return ReadMutexKeys(a, name).waiters == 0; }));
    EXPECT_EQ(mc.Request(3000), ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(mc.Release(), NO_ERROR);
  }
  EXPECT_EQ(ma.Request(3000), NO_ERROR);  // released cleanly since
  EXPECT_EQ(ma.Release(), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Next, HandedOnOwner, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("QueuedAtTheHandOver")
                                             : std::string("ComingAfterTheDeath");
                         });

// A waiter whose claim times out about when the mutex is handed to it
// (releases spread around its deadline) either holds it or leaves it
// released: the waiter behind it gets it, and never hears of a death.
TEST_F(ClusterBackend, AWaiterTimingOutAsTheMutexIsHandedToItLeavesNoDeathBehind) {
  ClusterSession a(Config("host-a")), b(Config("host-b")), c(Config("host-c"));
  std::string name = Name("EDGE");
  ClusterMutex ma(a, SemKind::kMutex, name), mb(b, SemKind::kMutex, name), mc(c, SemKind::kMutex, name);
  ASSERT_EQ(ma.Create(false), NO_ERROR);
  ASSERT_EQ(mb.Open(), NO_ERROR);
  ASSERT_EQ(mc.Open(), NO_ERROR);
  const int kTimeoutMs = 400;
  int claimedByB = 0;
  for (int round = 0; round < 12; ++round) {
    ASSERT_EQ(ma.Request(10000), NO_ERROR) << round;
    std::atomic<uint32_t> bResult{0xFFFF}, cResult{0xFFFF};
    Clock::time_point bStart;
    std::atomic<bool> bStarted{false};
    std::thread bThread([&] {
      bStart = Clock::now();
      bStarted = true;
      uint32_t rc = mb.Request(kTimeoutMs);
      bResult = rc;
      if (rc == NO_ERROR) mb.Release();
    });
    // On a loaded machine b may have timed out already: the round then
    // only checks that c gets the mutex.
    ASSERT_TRUE(Eventually([&] {
      return bResult != 0xFFFF || (bStarted && ReadMutexKeys(a, name).waiters == 2);
    })) << round;
    std::thread cThread([&] {
      uint32_t rc = mc.Request(30000);
      cResult = rc;
      if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) mc.Release();
    });
    ASSERT_TRUE(Eventually([&] {
      size_t waiters = ReadMutexKeys(a, name).waiters;
      return waiters == 3 || (bResult != 0xFFFF && waiters == 2);
    })) << round;
    // From 6 ms before b's deadline to 5 ms after it, a millisecond later each round.
    std::this_thread::sleep_until(bStart + std::chrono::milliseconds(kTimeoutMs - 6 + round));
    EXPECT_EQ(ma.Release(), NO_ERROR) << round;
    bThread.join();
    cThread.join();
    EXPECT_TRUE(bResult == NO_ERROR || bResult == ERROR_TIMEOUT) << round << ": " << bResult;
    EXPECT_EQ(cResult.load(), NO_ERROR) << round;
    claimedByB += bResult == NO_ERROR;
  }
  EXPECT_EQ(ma.Request(SEM_IMMEDIATE_RETURN), NO_ERROR);  // nothing stranded
  EXPECT_EQ(ma.Release(), NO_ERROR);
  RecordProperty("claimedByB", claimedByB);
}

TEST_F(ClusterBackend, LostLeaseIsToldOnTheNextCall) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("LOST");
  ClusterMutex ma(a, SemKind::kMutex, name), mb(b, SemKind::kMutex, name);
  ASSERT_EQ(ma.Create(true), NO_ERROR);
  ASSERT_EQ(mb.Open(), NO_ERROR);
  // Revoke a's lease behind its back, as a cluster that let it expire.
  int64_t lease = 0;
  ASSERT_EQ(a.Lease(&lease), NO_ERROR);
  Json reply;
  ASSERT_EQ(b.client().Call("/v3/lease/revoke", Json{{"ID", std::to_string(lease)}}, &reply), NO_ERROR);
  EXPECT_EQ(mb.Request(3000), ERROR_SEM_OWNER_DIED);
  // a learns it within a keep-alive round, and never claims to hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(ma.HeldByCaller());
  EXPECT_EQ(ma.Release(), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(ma.Release(), ERROR_NOT_OWNER);
  EXPECT_EQ(ma.Request(0), ERROR_TIMEOUT);  // b holds it now
}

TEST_F(ClusterBackend, SixteenBitIsHeldByTheProcess) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = "\\SEM\\CLUSTER\\P" + std::to_string(getpid());
  ClusterMutex ma(a, SemKind::kSystem16, name), mb(b, SemKind::kSystem16, name);
  ASSERT_EQ(ma.Create(false), NO_ERROR);
  ASSERT_EQ(mb.Open(), NO_ERROR);
  ASSERT_EQ(ma.Request(0), NO_ERROR);
  EXPECT_EQ(mb.Request(0), ERROR_TIMEOUT);
  EXPECT_EQ(mb.Release(), ERROR_NOT_OWNER);
  uint32_t rc = 0xFFFF;
  std::thread other([&] { rc = ma.Release(); });  // any thread of the holder
  other.join();
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_EQ(mb.Request(0), NO_ERROR);
  EXPECT_EQ(ma.Release(), ERROR_NOT_OWNER);
}

TEST_F(ClusterBackend, ExistsWhileOpenAndStartsAfreshAfterTheLastClose) {
  ClusterSession a(Config("host-a"));
  std::string name = Name("LIFE");
  {
    ClusterEvent e(a, name);
    ASSERT_EQ(e.Create(0, false), NO_ERROR);
    ASSERT_EQ(e.Post(), NO_ERROR);
  }
  ClusterEvent again(a, name);
  EXPECT_EQ(again.Open(), ERROR_SEM_NOT_FOUND);
  ASSERT_EQ(again.Create(0, false), NO_ERROR);
  uint32_t count = 9;
  EXPECT_EQ(again.Query(&count), NO_ERROR);
  EXPECT_EQ(count, 0u);
}

// A key as the cluster has it; an empty key when there is none.
KeyValue KeyNow(ClusterSession& session, const std::string& key) {
  Json reply;
  if (session.client().Call("/v3/kv/range", Json{{"key", Base64Encode(key)}}, &reply) != NO_ERROR)
    return KeyValue();
  std::vector<KeyValue> kvs = Kvs(reply);
  return kvs.empty() ? KeyValue() : kvs[0];
}

// The key (holder or state) is bound to the lease that the semaphore's
// lease key names, and so is the lease key itself.
::testing::AssertionResult BoundToTheSemaphoresLease(ClusterSession& session, const SemKeys& keys,
                                                     const std::string& key) {
  KeyValue named = KeyNow(session, keys.lease), kv = KeyNow(session, key);
  int64_t lease = strtoll(named.value.c_str(), nullptr, 10);
  if (named.key.empty() || lease == 0 || named.lease != lease)
    return ::testing::AssertionFailure() << "lease key '" << named.value << "' bound to " << named.lease;
  if (kv.key.empty() || kv.lease != lease)
    return ::testing::AssertionFailure() << key << " bound to " << kv.lease << ", not " << lease;
  return ::testing::AssertionSuccess();
}

// The holder and state keys outlive any one opener on a lease of the
// semaphore's own. Should that lease run out while the semaphore is still
// open (nobody could renew it for a lease time), its state goes with it,
// and the next write that needs it lets the semaphore a new lease and goes
// on: a claim, a hand-over to a waiter of another process, a post.
TEST_F(ClusterBackend, ASemaphoreWhoseLeaseRanOutGetsANewOneOnItsNextWrite) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string tag = std::to_string(getpid());
  for (SemKind kind : {SemKind::kMutex, SemKind::kSystem16}) {
    std::string name = kind == SemKind::kMutex ? Name("RELET") : "\\SEM\\CLUSTER\\RELET" + tag;
    ClusterMutex ma(a, kind, name), mb(b, kind, name);
    ASSERT_EQ(ma.Create(false), NO_ERROR);
    ASSERT_EQ(mb.Open(), NO_ERROR);
    ASSERT_EQ(ma.Request(0), NO_ERROR);
    EXPECT_TRUE(BoundToTheSemaphoresLease(a, ma.keys(), ma.keys().holder));
    EXPECT_EQ(ma.Release(), NO_ERROR);
    Json reply;
    ASSERT_EQ(a.client().Call("/v3/lease/revoke", Json{{"ID", KeyNow(a, ma.keys().lease).value}}, &reply),
              NO_ERROR);
    ASSERT_TRUE(KeyNow(a, ma.keys().lease).key.empty());
    EXPECT_EQ(mb.Request(0), NO_ERROR);
    EXPECT_TRUE(BoundToTheSemaphoresLease(b, mb.keys(), mb.keys().holder));
    // Once more, with a waiter queued when it runs out: its take-over
    // lets the new lease.
    ASSERT_EQ(a.client().Call("/v3/lease/revoke", Json{{"ID", KeyNow(a, ma.keys().lease).value}}, &reply),
              NO_ERROR);
    // (A 32-bit mutex is the thread's: the waiter releases it.)
    uint32_t taken = 1, released = 1;
    ::testing::AssertionResult bound = ::testing::AssertionFailure();
    std::thread waiter([&] {
      taken = ma.Request(5000);
      bound = BoundToTheSemaphoresLease(a, ma.keys(), ma.keys().holder);
      released = ma.Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(mb.Release(), NO_ERROR);
    waiter.join();
    EXPECT_EQ(taken, NO_ERROR);
    EXPECT_TRUE(bound);
    EXPECT_EQ(released, NO_ERROR);
  }
  std::string name = Name("RELETE");
  ClusterEvent ea(a, name), eb(b, name);
  ASSERT_EQ(ea.Create(0, false), NO_ERROR);
  ASSERT_EQ(eb.Open(), NO_ERROR);
  EXPECT_TRUE(BoundToTheSemaphoresLease(a, ea.keys(), ea.keys().state));
  Json reply;
  ASSERT_EQ(a.client().Call("/v3/lease/revoke", Json{{"ID", KeyNow(a, ea.keys().lease).value}}, &reply),
            NO_ERROR);
  EXPECT_EQ(eb.Post(), NO_ERROR);
  uint32_t count = 0;
  EXPECT_EQ(ea.Query(&count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(BoundToTheSemaphoresLease(a, ea.keys(), ea.keys().state));
}

TEST_F(ClusterBackend, EventCountsResetsAndKeepsItsKind) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("EVC");
  ClusterEvent ea(a, name), eb(b, name);
  ASSERT_EQ(ea.Create(DCE_POSTONE, false), NO_ERROR);
  ASSERT_EQ(eb.Open(), NO_ERROR);
  EXPECT_EQ(eb.attributes(), DCE_POSTONE);
  uint32_t count = 0;
  EXPECT_EQ(ea.Reset(&count), ERROR_ALREADY_RESET);
  EXPECT_EQ(ea.Post(), NO_ERROR);
  EXPECT_EQ(eb.Post(), ERROR_ALREADY_POSTED);
  EXPECT_EQ(ea.Post(), ERROR_ALREADY_POSTED);
  EXPECT_EQ(eb.Query(&count), NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(eb.Wait(0), NO_ERROR);  // takes one token
  EXPECT_EQ(ea.Reset(&count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(eb.Wait(0), ERROR_TIMEOUT);
}

TEST_F(ClusterBackend, PlainPostWakesWaitersAndStaysPosted) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("EVP");
  ClusterEvent ea(a, name), eb(b, name);
  ASSERT_EQ(ea.Create(0, false), NO_ERROR);
  ASSERT_EQ(eb.Open(), NO_ERROR);
  std::atomic<uint32_t> w1{1}, w2{1};
  std::thread t1([&] { w1 = eb.Wait(5000); }), t2([&] { w2 = eb.Wait(5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(ea.Post(), NO_ERROR);
  t1.join();
  t2.join();
  EXPECT_EQ(w1.load(), NO_ERROR);
  EXPECT_EQ(w2.load(), NO_ERROR);
  EXPECT_EQ(eb.Wait(0), NO_ERROR);
}

TEST_F(ClusterBackend, AutoResetPostReleasesThoseWaitingThenBlocks) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("EVA");
  ClusterEvent ea(a, name), eb(b, name);
  ASSERT_EQ(ea.Create(DCE_AUTORESET, false), NO_ERROR);
  ASSERT_EQ(eb.Open(), NO_ERROR);
  std::atomic<uint32_t> w{1};
  std::thread t([&] { w = eb.Wait(5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(ea.Post(), NO_ERROR);
  t.join();
  EXPECT_EQ(w.load(), NO_ERROR);
  EXPECT_EQ(eb.Wait(0), ERROR_TIMEOUT);  // reset by the post that released
  // A post with nobody waiting stays pending for the next wait only.
  ASSERT_EQ(ea.Post(), NO_ERROR);
  EXPECT_EQ(eb.Wait(0), NO_ERROR);
  EXPECT_EQ(eb.Wait(0), ERROR_TIMEOUT);
}

TEST_F(ClusterBackend, PostOneReleasesExactlyOne) {
  ClusterSession a(Config("host-a")), b(Config("host-b"));
  std::string name = Name("EV1");
  ClusterEvent ea(a, name), eb(b, name);
  ASSERT_EQ(ea.Create(DCE_POSTONE, false), NO_ERROR);
  ASSERT_EQ(eb.Open(), NO_ERROR);
  std::atomic<int> released{0};
  std::thread t1([&] { if (eb.Wait(3000) == NO_ERROR) ++released; });
  std::thread t2([&] { if (eb.Wait(3000) == NO_ERROR) ++released; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(ea.Post(), NO_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(released.load(), 1);
  ASSERT_EQ(ea.Post(), NO_ERROR);
  t1.join();
  t2.join();
  EXPECT_EQ(released.load(), 2);
}

TEST_F(ClusterBackend, ConcurrentPostersLoseNoPost) {
  std::string name = Name("EVN");
  ClusterSession owner(Config("host-o"));
  ClusterEvent e(owner, name);
  ASSERT_EQ(e.Create(0, false), NO_ERROR);
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&, p] {
      ClusterSession s(Config("host-" + std::to_string(p)));
      ClusterEvent mine(s, name);
      if (mine.Open() != NO_ERROR) return;
      for (int i = 0; i < 25; ++i) mine.Post();
    });
  for (std::thread& t : posters) t.join();
  uint32_t count = 0;
  EXPECT_EQ(e.Query(&count), NO_ERROR);
  EXPECT_EQ(count, 100u);
}


}  // namespace
}  // namespace torvisk::platform::cluster::internal
