// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_event.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "platform/sem/cluster/base64.h"
#include "platform/sem/sem_call_bound.h"
#include "platform/stop_signal_watch.h"

namespace torvisk::platform::cluster::internal {
namespace {

// Post refuses once the count has reached this: 65534 still goes to 65535, and the next post gets
// ERROR_TOO_MANY_POSTS.
constexpr uint32_t kMaxPosts = 65535;
// The attribute bits that choose the kind. Others are masked off both when creating and when
// parsing, and a plain event has neither.
constexpr uint32_t kKinds = DCE_POSTONE | DCE_AUTORESET;

// Keeps the wait loops from spinning when a watch fails at once.
void PauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// A wait without limit outlives a cluster out of reach for a while, as a
// claim without limit does; it still ends on a stop signal.
bool WaitOutOutage(uint32_t timeoutMs, uint32_t rc, const std::function<bool()>& stop) {
  // True means the pause is done and the caller should try again. A wait with a time limit gets
  // false and reports the network error at once.
  if (timeoutMs != SEM_INDEFINITE_WAIT || rc != ERROR_UNEXP_NET_ERR || stop()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

}  // namespace

ClusterEvent::ClusterEvent(ClusterSession& session, const std::string& canonical)
    : ClusterObject(session, SemKind::kEvent, canonical) {}

ClusterEvent::~ClusterEvent() { CloseOpener(); }

bool ClusterEvent::Parse(const KeyValue& kv, State* state) {
  unsigned attributes = 0, posted = 0, count = 0, generation = 0;
  // The four numbers come first and the writer's tag follows, which the scan ignores: "0 1 3 7 t"
  // is posted, count 3, generation 7. Fewer than four numbers fail and leave *state untouched.
  if (sscanf(kv.value.c_str(), "%u %u %u %u", &attributes, &posted, &count, &generation) != 4)
    return false;
  state->attributes = attributes & kKinds;
  state->posted = posted != 0;
  state->count = count;
  state->generation = generation;
  state->modRevision = kv.modRevision;
  return true;
}

// The order must match Parse, and the tag must stay last, since WriteIf recognises its own write
// by the end of the value.
std::string ClusterEvent::Format(const State& s, const std::string& tag) {
  return std::to_string(s.attributes) + " " + (s.posted ? "1" : "0") + " " +
         std::to_string(s.count) + " " + std::to_string(s.generation) + " " + tag;
}

uint32_t ClusterEvent::Create(uint32_t attributes, bool posted) {
  State initial;
  initial.attributes = attributes & kKinds;
  initial.posted = posted;
  // An event created posted already counts one post, so its first Reset reports 1.
  initial.count = posted ? 1 : 0;
  std::string tag = session_.UniqueTag();
  int64_t revision = 0;
  uint32_t rc = CreateWith(
      [&](int64_t, int64_t semLease) {
        return std::vector<Json>{PutOp(keys_.state, Format(initial, tag), semLease)};
      },
      &revision, nullptr);
  if (rc != NO_ERROR) return rc;
  // Set without a lock because Create and Open run before the object is shared with other threads,
  // and nothing changes it later.
  attributes_ = initial.attributes;
  std::lock_guard<std::mutex> lock(seenMutex_);
  seen_ = initial;
  seen_.modRevision = revision;
  haveSeen_ = true;
  return NO_ERROR;
}

uint32_t ClusterEvent::Open() {
  KeyValue kv;
  bool hasState = false;
  uint32_t rc = OpenReading(&kv, &hasState);
  if (rc != NO_ERROR) return rc;
  State state;
  // Without a readable state haveSeen_ stays false, so the first Post is made to fetch the state
  // before it can write.
  if (hasState && Parse(kv, &state)) {
    attributes_ = state.attributes;
    std::lock_guard<std::mutex> lock(seenMutex_);
    seen_ = state;
    haveSeen_ = true;
  }
  return NO_ERROR;
}

uint32_t ClusterEvent::Read(State* state, int64_t* revision, const std::function<bool()>* stop) {
  Json reply;
  CallLimits limits(SemCallDeadline(session_.client().timeoutMs(), stop != nullptr));
  limits.stop = stop;
  uint32_t rc = session_.client().Call("/v3/kv/range", Json{{"key", Base64Encode(keys_.state)}},
                                       &reply, limits);
  if (rc != NO_ERROR) return rc;
  std::vector<KeyValue> kvs = Kvs(reply);
  if (revision) *revision = HeaderRevision(reply);
  // The default state has modRevision 0, which is what the store compares for a key that does not
  // exist, so the next WriteIf can write the key anew. The kind is kept from attributes_.
  if (kvs.empty() || !Parse(kvs[0], state)) {
    // Tidied away under us (nobody had it open): it reads as new.
    *state = State();
    state->attributes = attributes_;
  }
  return NO_ERROR;
}

uint32_t ClusterEvent::WriteIf(State* seen, const std::vector<Json>& ops, const std::string& tag,
                               bool* written) {
  // The failure branch reads the key in the same transaction, so a caller that lost the race gets
  // the newer state without another call.
  Json txn = Txn({Compare(keys_.state, "MOD", "EQUAL", seen->modRevision)}, ops,
                 {RangeOp(keys_.state)});
  Json reply;
  // An unknown outcome is looked into, not sent again: had the first attempt been applied, a
  // repeat would fail its compare and look lost, and the caller would count its post twice.
  CallResult sent = session_.client().CallOnce("/v3/kv/txn", txn, &reply);
  if (sent.unknown()) {
    // The write after the one we saw is ours, or ours did not happen.
    bool ours = false;
    SemDeadline bound = SemCallDeadline(session_.client().timeoutMs());
    // If revision 40 was seen, the watch starts at 41 and only the first change counts. Ours being
    // overwritten since does not matter, as the watch replays history in order.
    uint32_t rc = session_.client().Watch(
        Json{{"key", Base64Encode(keys_.state)}, {"start_revision", std::to_string(seen->modRevision + 1)}},
        [&](const Json& result) {
          auto events = result.find("events");
          if (events == result.end() || !events->is_array() || events->empty()) return false;
          auto kv = (*events)[0].find("kv");
          if (kv != (*events)[0].end()) {
            std::string value = ReadKv(*kv).value;
            // The length test comes first because the subtraction would wrap on a value shorter
            // than the tag.
            ours = value.size() > tag.size() &&
                   value.compare(value.size() - tag.size(), tag.size(), tag) == 0;
          }
          return true;
        },
        bound, nullptr);
    // Still undecided: the write may or may not have happened.
    if (rc != NO_ERROR) return ERROR_UNEXP_NET_ERR;
    if (ours) {
      *written = true;
      return NO_ERROR;
    }
    *written = false;
    return Read(seen, nullptr);
  }
  if (!sent.ok()) {
    // The state's lease had run out (and the state with it): the caller
    // builds its write again on the state as it is now.
    if (LeaseRenewed(sent.code(), CallLimits(SemCallDeadline(session_.client().timeoutMs())))) {
      *written = false;
      return Read(seen, nullptr);
    }
    return sent.code();
  }
  *written = Flag(reply, "succeeded");
  if (*written) {
    // The reply's header carries the revision of this very transaction, which is now the key's
    // modification revision.
    seen->modRevision = HeaderRevision(reply);
    return NO_ERROR;
  }
  std::vector<KeyValue> kvs = Kvs(TxnResponse(reply, 0, "response_range"));
  if (kvs.empty() || !Parse(kvs[0], seen)) {
    *seen = State();
    seen->attributes = attributes_;
  }
  return NO_ERROR;
}

uint32_t ClusterEvent::Post() {
  KeepOpen();
  State s;
  {
    std::lock_guard<std::mutex> lock(seenMutex_);
    s = seen_;
    if (!haveSeen_) s.modRevision = -1;  // fails the compare and reads it
  }
  // With both bits set the event counts as post-one, as in Wait, so its posts must stay as tokens
  // and not be reset here.
  bool autoResetOnly = (attributes_ & kKinds) == DCE_AUTORESET;
  for (;;) {
    if (s.count >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
    State posted = s;
    posted.posted = true;
    posted.count = s.count + 1;
    // Only posts raise the generation; resets and taken tokens leave it alone. WaitForPost depends
    // on that to tell a post from any other change.
    posted.generation = s.generation + 1;
    std::string tag = session_.UniqueTag();
    std::vector<Json> ops;
    if (autoResetOnly) {
      // Whoever waits at this moment is released by this post, which then
      // resets the event; with nobody waiting it stays posted.
      State reset = posted;
      reset.posted = false;
      reset.count = 0;
      // Looking for waiter keys and writing the state are one transaction, so no waiter can
      // register between the two. The reset branch still stores the higher generation, and that is
      // what wakes the waiters although posted is false.
      ops.push_back(TxnOp(Txn({Compare(keys_.waiters, "VERSION", "GREATER", 0, PrefixEnd(keys_.waiters))},
                              {StatePut(Format(reset, tag))},
                              {StatePut(Format(posted, tag))})));
    } else {
      ops.push_back(StatePut(Format(posted, tag)));
    }
    // Taken on every pass, because a lost WriteIf replaces s with the newer state.
    State before = s;
    bool written = false;
    uint32_t rc = WriteIf(&s, ops, tag, &written);
    if (rc != NO_ERROR) return rc;
    if (written) {
      std::lock_guard<std::mutex> lock(seenMutex_);
      // After an auto-reset post, which branch ran is not known here.
      haveSeen_ = !autoResetOnly;
      seen_ = posted;
      seen_.modRevision = s.modRevision;
      return before.posted ? ERROR_ALREADY_POSTED : NO_ERROR;
    }
  }
}

uint32_t ClusterEvent::Reset(uint32_t* count) {
  *count = 0;
  KeepOpen();
  State s;
  // Starts from a fresh read, not from seen_. If another reset wins the race, WriteIf brings back
  // a state that is not posted and the loop ends with ERROR_ALREADY_RESET.
  uint32_t rc = Read(&s, nullptr);
  if (rc != NO_ERROR) return rc;
  for (;;) {
    if (!s.posted) return ERROR_ALREADY_RESET;
    State reset = s;
    reset.posted = false;
    reset.count = 0;
    std::string tag = session_.UniqueTag();
    State before = s;
    bool written = false;
    rc = WriteIf(&s, {StatePut(Format(reset, tag))}, tag, &written);
    if (rc != NO_ERROR) return rc;
    if (written) {
      *count = before.count;
      return NO_ERROR;
    }
  }
}

uint32_t ClusterEvent::Query(uint32_t* count) {
  *count = 0;
  State s;
  uint32_t rc = Read(&s, nullptr);
  if (rc != NO_ERROR) return rc;
  *count = s.count;
  return NO_ERROR;
}

uint32_t ClusterEvent::WatchState(const SemDeadline& deadline,
                                  const std::function<bool()>& stop,
                                  const std::function<bool(const State&)>& onState) {
  Json watch = {{"key", Base64Encode(keys_.state)}};
  // What changed before the watch stood is read once it does.
  auto lookNow = [&] {
    State now;
    // A failed read does not end the wait; the watch goes on and reports the next change.
    if (Read(&now, nullptr, &stop) != NO_ERROR) return false;
    return onState(now);
  };
  return session_.client().Watch(
      watch,
      [&](const Json& result) {
        auto events = result.find("events");
        if (events == result.end() || !events->is_array()) return false;
        for (const Json& event : *events) {
          auto kv = event.find("kv");
          State s;
          // A deletion carries no value to parse, so it is passed over and waiters keep waiting.
          if (kv == event.end() || !Parse(ReadKv(*kv), &s)) continue;
          if (onState(s)) return true;
        }
        return false;
      },
      deadline, stop, lookNow);
}

uint32_t ClusterEvent::Wait(uint32_t timeoutMs) {
  KeepOpen();
  return (attributes_ & DCE_POSTONE) ? WaitForToken(timeoutMs) : WaitForPost(timeoutMs);
}

uint32_t ClusterEvent::WaitForToken(uint32_t timeoutMs) {
  // Fixed once before the loop, so losing a token to another waiter does not lengthen the wait.
  SemDeadline deadline =
      timeoutMs == SEM_INDEFINITE_WAIT ? SemDeadline::Indefinite() : SemDeadline::AfterMs(timeoutMs);
  StopSignalWatch watch;
  std::function<bool()> stop = [&watch] { return watch.stopRequested(); };
  for (;;) {
    if (stop()) return ERROR_INTERRUPT;
    State s;
    uint32_t rc = Read(&s, nullptr, &stop);
    if (WaitOutOutage(timeoutMs, rc, stop)) continue;
    if (rc != NO_ERROR) return rc;
    // With one token and two waiters, the first writes count 0; the other's write fails, s becomes
    // that state and it goes on to watch. A token is taken only when its write succeeds.
    while (s.count > 0) {
      State taken = s;
      taken.count = s.count - 1;
      taken.posted = taken.count > 0;
      std::string tag = session_.UniqueTag();
      bool written = false;
      rc = WriteIf(&s, {StatePut(Format(taken, tag))}, tag, &written);
      if (rc != NO_ERROR) return rc;
      if (written) return NO_ERROR;
    }
    if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
    // The watch only reports that a token is there. The next pass reads again and has to win it.
    rc = WatchState(deadline, stop, [](const State& next) { return next.count > 0; });
    if (rc == ERROR_TIMEOUT || rc == ERROR_INTERRUPT) return rc;
    if (rc != NO_ERROR) PauseBeforeRetry();
  }
}

uint32_t ClusterEvent::WaitForPost(uint32_t timeoutMs) {
  bool autoReset = (attributes_ & DCE_AUTORESET) != 0;
  StopSignalWatch watch;
  std::function<bool()> stop = [&watch] { return watch.stopRequested(); };
  State s;
  uint32_t rc = Read(&s, nullptr, &stop);
  while (WaitOutOutage(timeoutMs, rc, stop)) rc = Read(&s, nullptr, &stop);
  if (timeoutMs == SEM_INDEFINITE_WAIT && stop()) return ERROR_INTERRUPT;
  if (rc != NO_ERROR) return rc;
  // A plain event stays posted for everyone, so nothing is written. An auto-reset waiter that
  // loses the race sees the reset state and leaves the loop to wait.
  while (s.posted) {
    if (!autoReset) return NO_ERROR;
    // A pending post: this wait consumes it.
    State reset = s;
    reset.posted = false;
    reset.count = 0;
    std::string tag = session_.UniqueTag();
    bool written = false;
    rc = WriteIf(&s, {StatePut(Format(reset, tag))}, tag, &written);
    if (rc != NO_ERROR) return rc;
    if (written) return NO_ERROR;
  }
  if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  SemDeadline deadline =
      timeoutMs == SEM_INDEFINITE_WAIT ? SemDeadline::Indefinite() : SemDeadline::AfterMs(timeoutMs);
  // Generations are compared instead of the posted flag: from 7, a post gives 8 and a reset keeps
  // 8, so a post that was reset before we looked still releases this wait.
  uint32_t startGeneration = s.generation;

  // An auto-reset post asks whether anybody waits: this key says so.
  std::string waiterKey;
  if (autoReset) {
    int64_t lease = 0;
    rc = session_.Lease(&lease);
    if (rc != NO_ERROR) return rc;
    // The number keeps waits of one process apart, so that one ending does not delete another's
    // key. The lease lets the key expire if the process dies.
    waiterKey = keys_.waiters + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
    Json reply;
    rc = session_.client().Call("/v3/kv/put", PutOp(waiterKey, session_.Identity(0), lease)["request_put"],
                                &reply);
    if (rc != NO_ERROR) return rc;
  }
  State released;
  bool found = false;
  for (;;) {
    rc = WatchState(deadline, stop, [&](const State& next) {
      if (next.generation == startGeneration) return false;
      released = next;
      found = true;
      return true;
    });
    if (found || rc == ERROR_TIMEOUT || rc == ERROR_INTERRUPT) break;
    PauseBeforeRetry();
    State now;
    // Posts made while no watch stood are caught by this read before the next watch starts.
    rc = Read(&now, nullptr, &stop);
    if (WaitOutOutage(timeoutMs, rc, stop)) continue;
    if (rc != NO_ERROR) break;
    if (now.generation != startGeneration) {
      released = now;
      found = true;
      break;
    }
  }
  if (found) {
    rc = NO_ERROR;
    // If exactly the post that released us is still pending, its poster
    // found nobody waiting yet (we were just arriving): it is ours to reset.
    if (autoReset && released.posted && released.generation == startGeneration + 1) {
      // From generation 7, a pending 8 is reset here while 9 is left pending. The write is tied to
      // the released state's revision, so a newer post is not erased, and its outcome does not
      // change the result of the wait.
      State reset = released;
      reset.posted = false;
      reset.count = 0;
      std::string tag = session_.UniqueTag();
      bool written = false;
      WriteIf(&released, {StatePut(Format(reset, tag))}, tag, &written);
    }
  }
  // Reached on timeout, stop and error too. A key left behind would make the next post reset the
  // event for a waiter that is gone.
  if (!waiterKey.empty()) DeleteKey(waiterKey);
  return rc;
}

}  // namespace torvisk::platform::cluster::internal
