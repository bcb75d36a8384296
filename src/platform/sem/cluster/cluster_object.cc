// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_object.h"

#include <cstdlib>

#include "platform/os2_types.h"
#include "platform/sem/cluster/base64.h"
#include "platform/sem/sem_call_bound.h"

namespace torvisk::platform::cluster::internal {

ClusterObject::ClusterObject(ClusterSession& session, SemKind kind, const std::string& canonical)
    : session_(session),
      kind_(kind),
      canonical_(canonical),
      keys_(KeysFor(session.config().userName, kind, canonical)) {}

uint32_t ClusterObject::CreateWith(
    const std::function<std::vector<Json>(int64_t lease, int64_t semLease)>& statePuts,
    int64_t* revision, int64_t* leaseOut) {
  // One deadline for the whole create: the grants, the transaction and,
  // when its answer was lost, the look whether it was done, each retried
  // on another member (a leader election in progress) until then.
  CallLimits limits(SemCallDeadline(session_.client().timeoutMs()));
  int64_t semLease = 0;
  uint32_t rc = session_.GrantShared(&semLease, limits);
  if (rc != NO_ERROR) return rc;
  rc = ERROR_UNEXP_NET_ERR;
  bool regranted = false;
  while (!limits.deadline.expired()) {
    int64_t lease = 0;
    rc = session_.Lease(&lease, limits);
    if (rc != NO_ERROR) break;
    std::string opener = keys_.openers + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
    std::vector<Json> success;
    for (Json& put : statePuts(lease, semLease)) success.push_back(std::move(put));
    // Whatever a semaphore of this name left (its lease has not run out
    // yet) is overwritten: the new one's keys are bound to its new lease.
    success.push_back(PutOp(keys_.lease, std::to_string(semLease), semLease));
    success.push_back(PutOp(opener, session_.Identity(0), lease));
    Json txn = Txn({Compare(keys_.openers, "VERSION", "EQUAL", 0, PrefixEnd(keys_.openers))},
                   std::move(success), {});
    Json reply;
    CallResult sent = session_.client().CallOnce("/v3/kv/txn", txn, &reply, limits);
    if (sent.unknown()) {
      // Only a created semaphore has this opener key.
      Json range;
      rc = session_.client().Call("/v3/kv/range", Json{{"key", Base64Encode(opener)}}, &range,
                                  limits);
      if (rc != NO_ERROR) break;
      std::vector<KeyValue> kvs = Kvs(range);
      rc = ERROR_UNEXP_NET_ERR;
      if (kvs.empty()) continue;
      reply = Json{{"succeeded", true}, {"header", {{"revision", std::to_string(kvs[0].createRevision)}}}};
    } else if (!sent.ok()) {
      rc = sent.code();
      // A lease kept from an earlier create that the cluster no longer
      // knows: once more with a new one.
      if (rc == ERROR_INVALID_DATA && !regranted) {
        regranted = true;
        session_.Discard(semLease, false);
        rc = session_.GrantShared(&semLease, limits);
        if (rc != NO_ERROR) return rc;
        continue;
      }
      break;
    }
    if (!Flag(reply, "succeeded")) {
      rc = ERROR_DUPLICATE_NAME;
      break;
    }
    Adopt(semLease);
    std::lock_guard<std::mutex> lock(openerMutex_);
    openerKey_ = opener;
    openerLease_ = lease;
    openerIncarnation_ = session_.incarnation();
    *revision = HeaderRevision(reply);
    if (leaseOut) *leaseOut = lease;
    return NO_ERROR;
  }
  session_.Discard(semLease);
  return rc;
}

uint32_t ClusterObject::OpenReading(KeyValue* state, bool* hasState) {
  CallLimits limits(SemCallDeadline(session_.client().timeoutMs()));
  int64_t lease = 0;
  uint32_t rc = session_.Lease(&lease, limits);
  if (rc != NO_ERROR) return rc;
  std::string opener = keys_.openers + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
  // A put of a key of our own: sending it twice does no harm.
  Json txn = Txn({Compare(keys_.openers, "VERSION", "GREATER", 0, PrefixEnd(keys_.openers))},
                 {PutOp(opener, session_.Identity(0), lease), RangeOp(keys_.state),
                  RangeOp(keys_.lease)},
                 {});
  Json reply;
  rc = session_.client().Call("/v3/kv/txn", txn, &reply, limits);
  if (rc != NO_ERROR) return rc;
  if (!Flag(reply, "succeeded")) return ERROR_SEM_NOT_FOUND;
  std::vector<KeyValue> kvs = Kvs(TxnResponse(reply, 1, "response_range"));
  *hasState = !kvs.empty();
  if (*hasState) *state = kvs[0];
  {
    std::lock_guard<std::mutex> lock(openerMutex_);
    openerKey_ = opener;
    openerLease_ = lease;
    openerIncarnation_ = session_.incarnation();
  }
  std::vector<KeyValue> named = Kvs(TxnResponse(reply, 2, "response_range"));
  int64_t semLease = named.empty() ? 0 : strtoll(named[0].value.c_str(), nullptr, 10);
  // Without one (it ran out), the semaphore gets one now; should that
  // fail, the next use tries again.
  if (semLease > 0) Adopt(semLease);
  else LetLease(limits);
  return NO_ERROR;
}

void ClusterObject::KeepOpen() {
  bool reopened = false;
  {
    std::lock_guard<std::mutex> lock(openerMutex_);
    if (openerKey_.empty()) return;
    if (!session_.LeaseValid(openerLease_)) {
      int64_t lease = 0;
      if (session_.Lease(&lease) != NO_ERROR) return;
      std::string opener =
          keys_.openers + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
      Json reply;
      Json put = PutOp(opener, session_.Identity(0), lease)["request_put"];
      if (session_.client().Call("/v3/kv/put", put, &reply) != NO_ERROR) return;
      openerKey_ = opener;
      openerLease_ = lease;
      openerIncarnation_ = session_.incarnation();
      reopened = true;
    }
  }
  int64_t semLease = semLease_.load();
  if (semLease == 0 || session_.SharedLapsed(semLease)) {
    LetLease(CallLimits(SemCallDeadline(session_.client().timeoutMs())));
  } else if (reopened) {
    Adopt(semLease);  // a forked child that opens it now renews it too
  }
}

Json ClusterObject::HolderPut(const std::string& waiterKey, bool prevKv) const {
  return PutOp(keys_.holder, waiterKey, semLease_.load(), prevKv);
}

Json ClusterObject::HolderClear() const { return DeleteOp(keys_.holder); }

Json ClusterObject::StatePut(const std::string& value) const {
  return PutOp(keys_.state, value, semLease_.load());
}

bool ClusterObject::LeaseRenewed(uint32_t rc, const CallLimits& limits) {
  // The cluster refuses a put naming a lease it does not know as it
  // refuses a malformed request.
  if (rc != ERROR_INVALID_DATA) return false;
  int64_t used = semLease_.load();
  Json reply;
  if (session_.client().Call("/v3/kv/range", Json{{"key", Base64Encode(keys_.lease)}}, &reply,
                             limits) != NO_ERROR)
    return false;
  std::vector<KeyValue> kvs = Kvs(reply);
  int64_t named = kvs.empty() ? 0 : strtoll(kvs[0].value.c_str(), nullptr, 10);
  // The key is bound to the lease it names: the lease lives, and the
  // write failed for another reason.
  if (named != 0 && named == used) return false;
  if (named != 0) {
    Adopt(named);
    return true;
  }
  return LetLease(limits);
}

void ClusterObject::Adopt(int64_t id) {
  std::lock_guard<std::mutex> lock(leaseMutex_);
  uint64_t incarnation = session_.incarnation();
  int64_t old = semLease_.load();
  if (old == id && leaseIncarnation_ == incarnation) return;
  if (old != 0 && leaseIncarnation_ == incarnation) session_.Unshare(old, false);
  session_.Share(id);
  semLease_.store(id);
  leaseIncarnation_ = incarnation;
}

bool ClusterObject::LetLease(const CallLimits& limits) {
  int64_t fresh = 0;
  if (session_.GrantShared(&fresh, limits) != NO_ERROR) return false;
  // The first to put the lease key wins; the others adopt its lease.
  Json txn = Txn({Compare(keys_.lease, "VERSION", "EQUAL", 0)},
                 {PutOp(keys_.lease, std::to_string(fresh), fresh)}, {RangeOp(keys_.lease)});
  Json reply;
  if (session_.client().Call("/v3/kv/txn", txn, &reply, limits) != NO_ERROR) {
    session_.Discard(fresh);
    return false;
  }
  int64_t id = fresh;
  if (!Flag(reply, "succeeded")) {
    std::vector<KeyValue> kvs = Kvs(TxnResponse(reply, 0, "response_range"));
    id = kvs.empty() ? 0 : strtoll(kvs[0].value.c_str(), nullptr, 10);
    // Sent twice, the second found the first's put: ours after all.
    if (id != fresh) session_.Discard(fresh);
    if (id == 0) return false;
  }
  Adopt(id);
  return true;
}

void ClusterObject::CloseOpener() {
  // This process renews the semaphore's lease no more; the last opener's
  // close revokes it once the keys are gone.
  int64_t semLease = 0;
  {
    std::lock_guard<std::mutex> lock(leaseMutex_);
    if (leaseIncarnation_ == session_.incarnation()) semLease = semLease_.load();
    leaseIncarnation_ = 0;
  }
  bool tidied = false;
  std::string opener;
  {
    std::lock_guard<std::mutex> lock(openerMutex_);
    opener.swap(openerKey_);
    if (openerIncarnation_ != session_.incarnation()) opener.clear();  // the parent's open
  }
  if (!opener.empty()) {
    Json txn = Txn({}, {DeleteOp(opener)}, {});
    Json reply;
    if (session_.client().Call("/v3/kv/txn", txn, &reply) == NO_ERROR) {
      // The last one out tidies; an opener arriving meanwhile keeps it all.
      Json tidy = Txn({Compare(keys_.openers, "VERSION", "EQUAL", 0, PrefixEnd(keys_.openers))},
                      {DeleteOp(keys_.base, PrefixEnd(keys_.base))}, {});
      tidied = session_.client().Call("/v3/kv/txn", tidy, &reply) == NO_ERROR &&
               Flag(reply, "succeeded");
    }
  }
  if (semLease != 0) session_.Unshare(semLease, tidied);
}

bool ClusterObject::DeleteKey(const std::string& key) { return session_.DropKey(key); }

}  // namespace torvisk::platform::cluster::internal
