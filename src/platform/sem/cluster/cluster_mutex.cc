// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_mutex.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "platform/sem/cluster/base64.h"
#include "platform/sem/sem_call_bound.h"
#include "platform/stop_signal_watch.h"
#include "platform/sem/sem_process.h"

namespace torvisk::platform::cluster::internal {
namespace {

constexpr uint32_t kMaxRequests = 65535;

// A watch that broke (a member went away) is opened again after a pause,
// so a flapping member cannot make a waiter spin.
void PauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

uint32_t ParseField(const std::string& identity, const char* field) {
  std::string needle = std::string(" ") + field + "=";
  size_t at = (" " + identity).find(needle);
  if (at == std::string::npos) return 0;
  return static_cast<uint32_t>(strtoul(identity.c_str() + at + needle.size() - 1, nullptr, 10));
}

KeyValue PrevKv(const Json& putAnswer) {
  auto it = putAnswer.find("prev_kv");
  return it == putAnswer.end() ? KeyValue() : ReadKv(*it);
}

}  // namespace

ClusterMutex::ClusterMutex(ClusterSession& session, SemKind kind, const std::string& canonical)
    : ClusterObject(session, kind, canonical) {}

ClusterMutex::~ClusterMutex() {
  Hold hold;
  {
    MutexLock lock(mutex_);
    hold = hold_;
    hold_ = Hold();
  }
  if (hold.held && hold.incarnation == session_.incarnation()) {
    Json txn = ReleaseTxn(hold.key, hold.revision);
    Json reply;
    session_.client().Call("/v3/kv/txn", txn, &reply);
  }
  CloseOpener();
}

std::string ClusterMutex::TakeLostKey() {
  std::string key = hold_.incarnation == session_.incarnation() ? hold_.key : std::string();
  hold_ = Hold();
  return key;
}

bool ClusterMutex::Mine(const Hold& hold, uint32_t tid) const {
  return hold.held && (kind_ != SemKind::kMutex || hold.tid == tid);
}

bool ClusterMutex::HeldByCaller() {
  MutexLock lock(mutex_);
  return Mine(hold_, SemCurrentTid()) && session_.LeaseValid(hold_.lease);
}

uint32_t ClusterMutex::Fence(bool confirm, uint64_t* token) {
  *token = 0;
  Hold hold;
  {
    MutexLock lock(mutex_);
    if (!Mine(hold_, SemCurrentTid()) || !session_.LeaseValid(hold_.lease)) return NO_ERROR;
    hold = hold_;
  }
  if (!confirm) {
    *token = static_cast<uint64_t>(hold.fence);
    return NO_ERROR;
  }
  // The waiter key still lives (so does the lease it is bound to) and no
  // waiter key is older, as of one revision: the queue says who owns, the
  // holder key may not name a new owner yet.
  Json txn = Txn({Compare(hold.key, "CREATE", "EQUAL", hold.revision),
                  Compare(keys_.waiters, "CREATE", "GREATER", hold.revision - 1, PrefixEnd(keys_.waiters))},
                 {}, {});
  Json reply;
  uint32_t rc = session_.client().Call("/v3/kv/txn", txn, &reply);
  if (rc != NO_ERROR) return rc;
  if (Flag(reply, "succeeded")) *token = static_cast<uint64_t>(hold.fence);
  return NO_ERROR;
}

uint32_t ClusterMutex::Create(bool initiallyOwned) {
  uint32_t tid = SemCurrentTid();
  bool own = initiallyOwned && kind_ == SemKind::kMutex;
  std::string key;
  auto puts = [&](int64_t lease, int64_t semLease) {
    std::vector<Json> ops;
    if (own) {
      key = keys_.waiters + LeaseHex(lease) + "-" + std::to_string(tid) + "-" +
            std::to_string(session_.NextNumber());
      ops.push_back(PutOp(key, session_.Identity(tid), lease));
      ops.push_back(PutOp(keys_.holder, key, semLease));
    } else {
      ops.push_back(HolderClear());
    }
    return ops;
  };
  int64_t revision = 0;
  int64_t lease = 0;
  uint32_t rc = CreateWith(puts, &revision, &lease);
  if (rc != NO_ERROR || !own) return rc;
  MutexLock lock(mutex_);
  hold_ = Hold{true, lease, tid, 1, key, revision, session_.incarnation(), revision};
  return NO_ERROR;
}

uint32_t ClusterMutex::Open() {
  KeyValue state;
  bool hasState = false;
  return OpenReading(&state, &hasState);
}

uint32_t ClusterMutex::Request(uint32_t timeoutMs) {
  uint32_t tid = SemCurrentTid();
  bool lost = false;
  std::string lostKey;
  {
    MutexLock lock(mutex_);
    if (Mine(hold_, tid)) {
      if (!session_.LeaseValid(hold_.lease)) {
        lost = true;
        lostKey = TakeLostKey();
      } else if (kind_ == SemKind::kMutex) {
        if (hold_.count >= kMaxRequests) return ERROR_TOO_MANY_SEM_REQUESTS;
        ++hold_.count;
        return NO_ERROR;
      }
      // A 16-bit semaphore this process holds: waits like any request.
    }
  }
  // Should the cluster still keep it, the next waiter may go on.
  if (!lostKey.empty()) DeleteKey(lostKey);
  // The caller went on believing it held what others may have had since:
  // it is told, and holds nothing, rather than being handed the mutex
  // again as if the hold had lasted.
  if (lost) return ERROR_NOT_OWNER;
  KeepOpen();
  Hold hold;
  uint32_t rc = Acquire(timeoutMs, tid, &hold);
  if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) {
    MutexLock lock(mutex_);
    hold_ = hold;
  }
  return rc;
}

uint32_t ClusterMutex::Acquire(uint32_t timeoutMs, uint32_t tid, Hold* hold) {
  bool indefinite = timeoutMs == SEM_INDEFINITE_WAIT;
  SemDeadline deadline = indefinite ? SemDeadline::Indefinite() : SemDeadline::AfterMs(timeoutMs);
  // Even a short claim can be stopped: its round trips may meet a member
  // that does not answer.
  StopSignalWatch watch;
  std::function<bool()> stop = [&watch] { return watch.stopRequested(); };
  // A claim without limit outlives a cluster that cannot be reached for
  // any length of time (members restarting, a leader being elected, all
  // of them gone); it still ends on a stop signal. Any other claim fails
  // with the cluster's code.
  auto retry = [&](uint32_t rc) {
    if (!indefinite || rc != ERROR_UNEXP_NET_ERR || stop()) return false;
    for (int slice = 0; slice < 4 && !stop(); ++slice)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !stop();
  };
  // Each round trip gets the bound (never past the timeout of a timed
  // claim's REXX call), and a claim that waits can be stopped in any.
  const uint32_t bound = session_.client().timeoutMs();
  auto trip = [&] {
    CallLimits limits(SemCallDeadline(bound, true));
    limits.stop = &stop;
    return limits;
  };
  // A place given up after a stop is deleted in the background: the stop
  // does not wait for a member that does not answer.
  auto giveUp = [&](const std::string& key) {
    if (stop()) session_.DropKey(key, CallLimits(SemDeadline::AfterMs(0)));
    else DeleteKey(key);
  };
  // A mutex taken while the process's lease lapsed (its keep-alive went
  // unanswered for the lease time while the cluster still kept the keys)
  // is not reported as held, since it is not this process's for sure: it
  // is handed back, and the claim queues again with a new lease while it
  // may wait. A hand-back the cluster does not take now is sent later;
  // the lease's end frees the mutex in any case.
  auto lapsed = [&](int64_t lease, const std::string& key, int64_t revision) {
    if (session_.LeaseValid(lease)) return false;
    Json txn = ReleaseTxn(key, revision);
    Json reply;
    if (session_.client().Call("/v3/kv/txn", txn, &reply, trip()) != NO_ERROR) session_.SendLater(txn);
    return true;
  };
  // A claim that comes after one that found the mutex free only tries to
  // take it from a clean release (no waiter, no holder key): the
  // queueing ops and the read of the holder key's last value cost the
  // cluster a fifth of a round trip or more on every claim, and an
  // uncontended mutex is likely free again. Found taken (or its owner
  // dead), it asks again in a second transaction as any other claim does
  // (it wrote nothing in the first), and the claims after it do so in
  // their first until one finds the mutex free again.
  bool tryFirst = !contended_.load(std::memory_order_relaxed);
  Spare spare;
  {
    MutexLock lock(mutex_);
    if (spare_.tid == tid && spare_.incarnation == session_.incarnation()) spare = spare_;
    spare_ = Spare();
  }
  for (;;) {
    if (stop()) return ERROR_INTERRUPT;
    int64_t lease = 0;
    uint32_t rc = session_.Lease(&lease, trip());
    if (retry(rc)) continue;
    if (rc != NO_ERROR) return rc;
    std::string key = keys_.waiters + LeaseHex(lease) + "-" + std::to_string(tid) + "-" +
                      std::to_string(session_.NextNumber());
    // Taken, the mutex is held under the name of this thread's last hold
    // when it may be used again (see spare_), else under the new name;
    // queued, always under the new one.
    std::string taking = spare.key.empty() || spare.lease != lease ? key : spare.key;
    std::string me = session_.Identity(tid);
    // Free: taken in one step. Otherwise, unless only a try was asked or
    // this is the try first, queued in the same step, which also names
    // the waiter ahead (read before the put: the last one created before
    // this one).
    std::vector<Json> queue;
    if (timeoutMs != SEM_IMMEDIATE_RETURN && !tryFirst) {
      queue.push_back(Json{{"request_range", LastWaiterBefore(0)}});
      queue.push_back(PutOp(key, me, lease));
    }
    // Tried first: only from a clean release, which leaves no holder key.
    std::vector<Json> whenFree = {Compare(keys_.waiters, "VERSION", "EQUAL", 0, PrefixEnd(keys_.waiters))};
    if (tryFirst) whenFree.push_back(Compare(keys_.holder, "VERSION", "EQUAL", 0));
    Json txn = Txn(std::move(whenFree), {PutOp(taking, me, lease), HolderPut(taking, !tryFirst)}, queue);
    Json reply;
    CallResult sent = session_.client().CallOnce("/v3/kv/txn", txn, &reply, trip());
    if (sent.unknown()) {
      // Whatever happened, these keys give up their place (and their
      // names); should one have been the owner for a moment, the next
      // owner hears of a death.
      spare = Spare();
      while (!session_.AbandonKey(taking, trip()) || (taking != key && !session_.AbandonKey(key, trip())))
        if (!retry(ERROR_UNEXP_NET_ERR)) return stop() ? ERROR_INTERRUPT : ERROR_UNEXP_NET_ERR;
      if (!deadline.indefinite() && deadline.expired()) return ERROR_TIMEOUT;
      continue;
    }
    rc = sent.code();
    if (LeaseRenewed(rc, trip())) continue;
    if (retry(rc)) continue;
    if (rc != NO_ERROR) return rc;
    int64_t revision = HeaderRevision(reply);
    bool wasFree = Flag(reply, "succeeded");
    contended_.store(!wasFree, std::memory_order_relaxed);
    if (wasFree) {
      key = taking;
      spare = Spare();
      if (lapsed(lease, key, revision)) {
        if (!deadline.indefinite() && deadline.expired()) return ERROR_TIMEOUT;
        continue;
      }
      // Tried first, there was no holder key.
      KeyValue previous = tryFirst ? KeyValue() : PrevKv(TxnResponse(reply, 1, "response_put"));
      // The holder key was put in this same transaction.
      *hold = Hold{true, lease, tid, 1, key, revision, session_.incarnation(), revision};
      return previous.value.empty() ? NO_ERROR : ERROR_SEM_OWNER_DIED;
    }
    if (tryFirst) {
      tryFirst = false;  // nothing was written: ask as any claim
      continue;
    }
    if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
    Turn turn;
    std::vector<KeyValue> ahead = Kvs(TxnResponse(reply, 0, "response_range"));
    // None only in an answer without it: the take-over then looks.
    if (!ahead.empty()) turn.before = ahead[0].key;
    for (;;) {
      if (!turn.before.empty()) {
        Departure departure;
        for (;;) {
          rc = WaitGone(turn.before, key, deadline, stop, trip, &departure);
          if (!retry(rc)) break;
        }
        if (rc != NO_ERROR) break;
        if (departure.released && !departure.ownGone) {
          // The waiter ahead released it: this one, the oldest now, owns
          // it from that revision on, without a write on the way. The
          // holder key comes to name it in the background.
          if (lapsed(lease, key, revision)) {
            turn.gone = true;
            break;
          }
          *hold = Hold{true, lease, tid, 1, key, revision, session_.incarnation(), departure.revision};
          NameHolderLater(key, revision);
          return NO_ERROR;
        }
      }
      // Otherwise the turn is checked and taken in one step.
      turn = Turn();
      rc = TakeOver(key, revision, &turn, trip());
      while (retry(rc)) {
        turn = Turn();
        rc = TakeOver(key, revision, &turn, trip());
      }
      if ((rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) && lapsed(lease, key, revision)) {
        turn.gone = true;  // queue again, as for a waiter key lost with its lease
        break;
      }
      if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) {
        *hold = Hold{true, lease, tid, 1, key, revision, session_.incarnation(), turn.fence};
        return rc;
      }
      if (rc != ERROR_SEM_NOT_FOUND || turn.gone) break;
      if (!deadline.indefinite() && deadline.expired()) {
        rc = ERROR_TIMEOUT;
        break;
      }
      if (turn.before.empty()) PauseBeforeRetry();  // an answer without the one ahead: ask again
    }
    if (turn.gone) {
      if (!deadline.indefinite() && deadline.expired()) return ERROR_TIMEOUT;
      continue;  // queue again with the process's new lease
    }
    // The place is given up; a key that cannot be deleted now goes with
    // the lease. Should the mutex have been handed to it a moment ago, the
    // next waiter sees the key go without a release, takes over and finds
    // the holder key cleared: no death.
    giveUp(key);
    return rc;
  }
}

Json ClusterMutex::LastWaiterBefore(int64_t revision) const {
  Json range = {{"key", Base64Encode(keys_.waiters)},
                {"range_end", Base64Encode(PrefixEnd(keys_.waiters))},
                {"sort_order", "DESCEND"},
                {"sort_target", "CREATE"},
                {"limit", "1"},
                {"keys_only", true}};
  if (revision > 0) range["max_create_revision"] = std::to_string(revision - 1);
  return range;
}

// Notes what one watch response says of the waiter `before`, this
// waiter's own key and the holder key. One response carries every event
// of a revision, so a release (the waiter key deleted and the holder key
// put or cleared in one transaction) is seen whole.
void ClusterMutex::NoteEvents(const Json& result, const std::string& before, const std::string& own,
                              const std::string& holder, Departure* d) {
  auto events = result.find("events");
  if (events == result.end() || !events->is_array()) return;
  std::vector<int64_t> holderChanges;
  for (const Json& event : *events) {
    auto kv = event.find("kv");
    if (kv == event.end()) continue;
    KeyValue k = ReadKv(*kv);
    auto type = event.find("type");
    bool deleted = type != event.end() && type->is_string() && *type == "DELETE";
    if (k.key == holder) holderChanges.push_back(k.modRevision);
    if (!deleted) continue;
    if (k.key == own) d->ownGone = true;
    if (k.key == before && !d->seen) {
      d->seen = true;
      d->revision = k.modRevision;
    }
  }
  if (!d->seen) return;
  for (int64_t revision : holderChanges)
    if (revision == d->revision) d->released = true;
}

uint32_t ClusterMutex::WaitGone(const std::string& before, const std::string& own,
                                const SemDeadline& deadline, const std::function<bool()>& stop,
                                const std::function<CallLimits()>& trip, Departure* departure) {
  *departure = Departure();
  // A request of this process's that it gave up, carried out late by a
  // member that had stalled with it: nobody will ever release it.
  if (session_.Abandoned(before)) return session_.DropKey(before, trip()) ? NO_ERROR : ERROR_UNEXP_NET_ERR;
  // Gone before the watch stood? A cluster that does not answer ends the
  // wait with its code (a claim without limit rides it out).
  auto look = [&](uint32_t* rc) {
    Json check;
    *rc = session_.client().Call("/v3/kv/range", Json{{"key", Base64Encode(before)}, {"count_only", true}},
                                 &check, trip());
    return *rc == NO_ERROR && Number(check, "count") == 0;
  };
  // The watch spans the holder key and every waiter key of the mutex, so
  // the revision that deletes the waiter ahead also shows whether it was
  // released (the holder key put with it) or vanished.
  Json range = {{"key", Base64Encode(keys_.holder)}, {"range_end", Base64Encode(PrefixEnd(keys_.base))}};
  for (;;) {
    uint32_t lookRc = NO_ERROR;
    uint32_t rc = session_.client().Watch(
        range,
        [&](const Json& result) {
          NoteEvents(result, before, own, keys_.holder, departure);
          return departure->seen || departure->ownGone;
        },
        deadline, stop, [&] { return look(&lookRc); });
    if (rc == NO_ERROR || rc == ERROR_TIMEOUT || rc == ERROR_INTERRUPT) return rc;
    // The watch broke or could not be opened: after a pause, so a
    // flapping member cannot make a waiter spin, a look tells whether the
    // cluster answers at all and whether there is still anything to wait for.
    PauseBeforeRetry();
    if (stop()) return ERROR_INTERRUPT;
    if (look(&lookRc)) return NO_ERROR;
    if (lookRc != NO_ERROR) return lookRc;
  }
}

Json ClusterMutex::ReleaseTxn(const std::string& key, int64_t revision) const {
  // One transaction deletes the owner's key and clears the holder key: the
  // next waiter's watch sees both in one revision.
  return Txn({Compare(key, "CREATE", "EQUAL", revision)}, {DeleteOp(key), HolderClear()}, {});
}

void ClusterMutex::NameHolderLater(const std::string& key, int64_t revision) {
  // Only while the key lives: a release of the new owner's that came
  // first keeps what it put. And only while the semaphore's lease the put
  // is bound to lives (its lease key names it): the cluster would refuse
  // the put for good once it ran out.
  Json put = HolderPut(key, false);
  std::vector<Json> compares = {Compare(key, "CREATE", "EQUAL", revision)};
  auto lease = put["request_put"].find("lease");
  if (lease != put["request_put"].end() && lease->is_string())
    compares.push_back(CompareValue(keys_.lease, "EQUAL", lease->get<std::string>()));
  session_.SendLater(Txn(std::move(compares), {std::move(put)}, {}));
}

uint32_t ClusterMutex::TakeOver(const std::string& key, int64_t revision, Turn* turn,
                                const CallLimits& limits) {
  // This waiter's key still lives and every waiter key was created at its
  // revision or later; otherwise: does it live, and who is ahead.
  Json txn = Txn({Compare(key, "CREATE", "EQUAL", revision),
                  Compare(keys_.waiters, "CREATE", "GREATER", revision - 1, PrefixEnd(keys_.waiters))},
                 {HolderPut(key)},
                 {Json{{"request_range", {{"key", Base64Encode(key)}, {"count_only", true}}}},
                  Json{{"request_range", LastWaiterBefore(revision)}}});
  Json reply;
  CallResult sent = session_.client().CallOnce("/v3/kv/txn", txn, &reply, limits);
  if (sent.unknown()) {
    // Did the holder key come to name this waiter? Then what it named
    // before is in the revision just before.
    Json holder;
    uint32_t rc = session_.client().Call("/v3/kv/range", Json{{"key", Base64Encode(keys_.holder)}},
                                         &holder, limits);
    if (rc != NO_ERROR) return rc;
    std::vector<KeyValue> kvs = Kvs(holder);
    if (kvs.empty() || kvs[0].value != key) {
      rc = session_.client().Call("/v3/kv/txn", txn, &reply, limits);
      if (rc != NO_ERROR) return rc;
    } else {
      turn->fence = kvs[0].modRevision;
      Json earlier;
      rc = session_.client().Call(
          "/v3/kv/range",
          Json{{"key", Base64Encode(keys_.holder)}, {"revision", std::to_string(kvs[0].modRevision - 1)}},
          &earlier, limits);
      if (rc != NO_ERROR) return ERROR_SEM_OWNER_DIED;  // owned; of the past nothing is known
      std::vector<KeyValue> before = Kvs(earlier);
      return before.empty() || before[0].value.empty() ? NO_ERROR : ERROR_SEM_OWNER_DIED;
    }
  } else if (!sent.ok()) {
    if (LeaseRenewed(sent.code(), limits)) return TakeOver(key, revision, turn, limits);
    return sent.code();
  }
  if (!Flag(reply, "succeeded")) {
    if (Number(TxnResponse(reply, 0, "response_range"), "count") == 0) {
      // This request's waiter key vanished before its turn came (its
      // lease was lost while it waited): the request queues again.
      turn->gone = true;
    } else {
      std::vector<KeyValue> ahead = Kvs(TxnResponse(reply, 1, "response_range"));
      if (!ahead.empty()) turn->before = ahead[0].key;
    }
    return ERROR_SEM_NOT_FOUND;
  }
  turn->fence = HeaderRevision(reply);
  KeyValue previous = PrevKv(TxnResponse(reply, 0, "response_put"));
  return previous.value.empty() ? NO_ERROR : ERROR_SEM_OWNER_DIED;
}

uint32_t ClusterMutex::Release() {
  uint32_t tid = SemCurrentTid();
  Hold hold;
  std::string lostKey;
  {
    MutexLock lock(mutex_);
    if (!Mine(hold_, tid)) {
      if (kind_ == SemKind::kMutex) return ERROR_NOT_OWNER;
      hold.held = false;
    } else if (!session_.LeaseValid(hold_.lease)) {
      lostKey = TakeLostKey();
      if (lostKey.empty()) return ERROR_SEM_OWNER_DIED;
    } else if (kind_ == SemKind::kMutex && hold_.count > 1) {
      --hold_.count;
      return NO_ERROR;
    } else {
      // Cleared before the cluster hears of it: a release that fails
      // half-way never leaves this process believing it holds.
      hold = hold_;
      hold_ = Hold();
    }
  }
  if (!lostKey.empty()) {
    DeleteKey(lostKey);
    return ERROR_SEM_OWNER_DIED;
  }
  if (!hold.held) {
    // 16-bit, not held by this process: clear already, or somebody else's.
    Json range = {{"key", Base64Encode(keys_.waiters)},
                  {"range_end", Base64Encode(PrefixEnd(keys_.waiters))},
                  {"limit", "1"},
                  {"count_only", true}};
    Json reply;
    uint32_t rc = session_.client().Call("/v3/kv/range", range, &reply);
    if (rc != NO_ERROR) return rc;
    return Number(reply, "count") == 0 ? NO_ERROR : ERROR_NOT_OWNER;
  }
  Json txn = ReleaseTxn(hold.key, hold.revision);
  Json reply;
  CallResult sent = session_.client().CallOnce("/v3/kv/txn", txn, &reply);
  uint32_t rc = sent.code();
  if (sent.unknown()) {
    // Sent again: should the first have done it, the key is gone either way.
    rc = session_.client().Call("/v3/kv/txn", txn, &reply);
    if (rc == NO_ERROR) return NO_ERROR;
  }
  if (rc != NO_ERROR) {
    // Not kept: the session sends the release until the cluster takes it
    // or the lease ends, which frees the waiter key in any case. The
    // caller hears of the failure.
    session_.SendLater(txn);
    return rc;
  }
  if (!Flag(reply, "succeeded")) return ERROR_SEM_OWNER_DIED;
  // Deleted by this transaction alone, answered: nothing of this
  // process's can still delete or put the key, so its name may serve the
  // thread's next hold.
  MutexLock lock(mutex_);
  spare_ = Spare{hold.key, hold.lease, hold.tid, hold.incarnation};
  return NO_ERROR;
}

uint32_t ClusterMutex::Query(uint32_t* pid, uint32_t* tid, uint32_t* count) {
  *pid = *tid = *count = 0;
  {
    MutexLock lock(mutex_);
    if (hold_.held) {
      if (!session_.LeaseValid(hold_.lease)) return ERROR_SEM_OWNER_DIED;
      *pid = SemCurrentPid();
      *tid = hold_.tid;
      *count = kind_ == SemKind::kMutex ? hold_.count : 1;
      return NO_ERROR;
    }
  }
  Json range = {{"key", Base64Encode(keys_.waiters)},
                {"range_end", Base64Encode(PrefixEnd(keys_.waiters))},
                {"sort_order", "ASCEND"},
                {"sort_target", "CREATE"},
                {"limit", "1"}};
  Json reply;
  uint32_t rc = session_.client().Call("/v3/kv/range", range, &reply);
  if (rc != NO_ERROR) return rc;
  std::vector<KeyValue> first = Kvs(reply);
  if (first.empty()) return NO_ERROR;
  *pid = ParseField(first[0].value, "pid");
  *tid = ParseField(first[0].value, "tid");
  *count = 1;
  return NO_ERROR;
}

}  // namespace torvisk::platform::cluster::internal
