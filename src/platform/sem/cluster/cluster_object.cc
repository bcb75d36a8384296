// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_object.h"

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
    const std::function<std::vector<Json>(int64_t lease)>& statePuts, int64_t* revision,
    int64_t* leaseOut) {
  // One deadline for the whole create: a grant, the transaction and, when
  // its answer was lost, the look whether it was done, each retried on
  // another member (a leader election in progress) until then.
  CallLimits limits(SemCallDeadline(session_.client().timeoutMs()));
  while (!limits.deadline.expired()) {
    int64_t lease = 0;
    uint32_t rc = session_.Lease(&lease, limits);
    if (rc != NO_ERROR) return rc;
    std::string opener = keys_.openers + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
    std::vector<Json> success;
    for (Json& put : statePuts(lease)) success.push_back(std::move(put));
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
      if (rc != NO_ERROR) return rc;
      std::vector<KeyValue> kvs = Kvs(range);
      if (kvs.empty()) continue;
      reply = Json{{"succeeded", true}, {"header", {{"revision", std::to_string(kvs[0].createRevision)}}}};
    } else if (!sent.ok()) {
      return sent.code();
    }
    if (!Flag(reply, "succeeded")) return ERROR_DUPLICATE_NAME;
    std::lock_guard<std::mutex> lock(openerMutex_);
    openerKey_ = opener;
    openerLease_ = lease;
    openerIncarnation_ = session_.incarnation();
    *revision = HeaderRevision(reply);
    if (leaseOut) *leaseOut = lease;
    return NO_ERROR;
  }
  return ERROR_UNEXP_NET_ERR;
}

uint32_t ClusterObject::OpenReading(KeyValue* state, bool* hasState) {
  int64_t lease = 0;
  uint32_t rc = session_.Lease(&lease);
  if (rc != NO_ERROR) return rc;
  std::string opener = keys_.openers + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
  // A put of a key of our own: sending it twice does no harm.
  Json txn = Txn({Compare(keys_.openers, "VERSION", "GREATER", 0, PrefixEnd(keys_.openers))},
                 {PutOp(opener, session_.Identity(0), lease), RangeOp(keys_.state)}, {});
  Json reply;
  rc = session_.client().Call("/v3/kv/txn", txn, &reply);
  if (rc != NO_ERROR) return rc;
  if (!Flag(reply, "succeeded")) return ERROR_SEM_NOT_FOUND;
  std::vector<KeyValue> kvs = Kvs(TxnResponse(reply, 1, "response_range"));
  *hasState = !kvs.empty();
  if (*hasState) *state = kvs[0];
  std::lock_guard<std::mutex> lock(openerMutex_);
  openerKey_ = opener;
  openerLease_ = lease;
  openerIncarnation_ = session_.incarnation();
  return NO_ERROR;
}

void ClusterObject::KeepOpen() {
  std::lock_guard<std::mutex> lock(openerMutex_);
  if (openerKey_.empty() || session_.LeaseValid(openerLease_)) return;
  int64_t lease = 0;
  if (session_.Lease(&lease) != NO_ERROR) return;
  std::string opener = keys_.openers + LeaseHex(lease) + "-" + std::to_string(session_.NextNumber());
  Json reply;
  Json put = PutOp(opener, session_.Identity(0), lease)["request_put"];
  if (session_.client().Call("/v3/kv/put", put, &reply) != NO_ERROR) return;
  openerKey_ = opener;
  openerLease_ = lease;
  openerIncarnation_ = session_.incarnation();
}

void ClusterObject::CloseOpener() {
  std::string opener;
  {
    std::lock_guard<std::mutex> lock(openerMutex_);
    opener.swap(openerKey_);
    if (openerIncarnation_ != session_.incarnation()) return;  // the parent's open
  }
  if (opener.empty()) return;
  Json txn = Txn({}, {DeleteOp(opener)}, {});
  Json reply;
  if (session_.client().Call("/v3/kv/txn", txn, &reply) != NO_ERROR) return;
  // The last one out tidies; an opener arriving meanwhile keeps it all.
  Json tidy = Txn({Compare(keys_.openers, "VERSION", "EQUAL", 0, PrefixEnd(keys_.openers))},
                  {DeleteOp(keys_.base, PrefixEnd(keys_.base))}, {});
  session_.client().Call("/v3/kv/txn", tidy, &reply);
}

bool ClusterObject::DeleteKey(const std::string& key) { return session_.DropKey(key); }

}  // namespace torvisk::platform::cluster::internal
