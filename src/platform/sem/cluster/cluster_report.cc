// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_report.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "platform/os2_types.h"
#include "platform/sem/cluster/base64.h"
#include "platform/sem/cluster/cluster_keys.h"
#include "platform/sem/cluster/cluster_session.h"
#include "platform/sem/cluster/etcd_requests.h"

namespace torvisk::platform {
namespace {

using namespace cluster::internal;

// Lists the user's cluster semaphores and removes the leftovers of closed ones. The report fetches
// the keys under the user's prefix in one range request, sorts them by kind and name into one
// Gathered each, and only then works out who holds what, since a holder key can be read before the
// waiter key it names. The cleaning starts from a fresh report and uses each entry's fileName as
// the key prefix to delete. No state is kept between calls.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "%2F" becomes "/"; a '%' with fewer than two characters after it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The name must start the text or follow a space. From "host=a pid=12", "host" gives "a"; an
// absent field gives an empty string.
std::string TextField(const std::string& identity, const char* field) {
  std::string needle = std::string(field) + "=";
  size_t at = identity.find(needle);
  if (at == std::string::npos || (at > 0 && identity[at - 1] != ' ')) return "";
  size_t from = at + needle.size();
  size_t end = identity.find(' ', from);
  return identity.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Needs no end position, as strtoul stops at the space after the digits. An absent field gives 0.
uint32_t Field(const std::string& identity, const char* field) {
  std::string needle = std::string(field) + "=";
  size_t at = identity.find(needle);
  if (at == std::string::npos || (at > 0 && identity[at - 1] != ' ')) return 0;
  return static_cast<uint32_t>(strtoul(identity.c_str() + at + needle.size(), nullptr, 10));
}

struct Gathered {
  SemReport report;
  std::string holder;
  bool hasHolder = false;
  KeyValue firstWaiter;
  // Keyed by the full key, because that is what the holder key's value is compared with.
  std::map<std::string, std::string> waiterKeys;  // key: the identity it holds
};

}  // namespace

uint32_t ReportClusterSemaphores(std::vector<SemReport>* out) {
  ClusterSession* session = ClusterSession::Process();
  if (!session) return NO_ERROR;
  if (session->config().credentialsOfAnotherUser) return ERROR_ACCESS_DENIED;
  // The closing slash keeps one user's range from taking in another whose name merely begins the
  // same way.
  std::string prefix = "/torvisk/" + EscapeKeyPart(session->config().userName) + "/";
  Json reply;
  uint32_t rc = session->client().Call(
      "/v3/kv/range",
      Json{{"key", Base64Encode(prefix)}, {"range_end", Base64Encode(PrefixEnd(prefix))}}, &reply);
  if (rc != NO_ERROR) return rc;
  // The tuple's order, kind before name, becomes the order of the entries in *out.
  std::map<std::tuple<int, std::string>, Gathered> found;
  for (const KeyValue& kv : Kvs(reply)) {
    // <kind>/<name>/<part>
    std::string rest = kv.key.substr(prefix.size());
    size_t slash1 = rest.find('/');
    // "m/foo/o/1f-3" splits into "m", "foo" and "o/1f-3", which relies on the name holding no raw
    // slash. Keys with fewer than two slashes are passed over.
    size_t slash2 = slash1 == std::string::npos ? slash1 : rest.find('/', slash1 + 1);
    if (slash2 == std::string::npos) continue;
    std::string letter = rest.substr(0, slash1);
    SemKind kind = letter == "m" ? SemKind::kMutex : letter == "e" ? SemKind::kEvent : SemKind::kSystem16;
    if (letter != "m" && letter != "e" && letter != "s") continue;
    std::string name = Unescape(rest.substr(slash1 + 1, slash2 - slash1 - 1));
    std::string part = rest.substr(slash2 + 1);
    Gathered& g = found[{static_cast<int>(kind), name}];
    g.report.kind = kind;
    g.report.canonical = name;
    g.report.cluster = true;
    // Built from the still escaped name, so that CleanClusterSemaphores can use it directly as a
    // key prefix.
    g.report.fileName = prefix + rest.substr(0, slash2 + 1);
    if (part.rfind("o/", 0) == 0) {
      ++g.report.openCount;
    } else if (part.rfind("w/", 0) == 0) {
      g.waiterKeys[kv.key] = kv.value;
      if (g.firstWaiter.key.empty() || kv.createRevision < g.firstWaiter.createRevision)
        g.firstWaiter = kv;
    } else if (part == "h") {
      g.holder = kv.value;
      g.hasHolder = true;
    } else if (part == "v") {
      unsigned attributes = 0, posted = 0, count = 0, generation = 0;
      // A value without four numbers leaves the event fields at their defaults.
      if (sscanf(kv.value.c_str(), "%u %u %u %u", &attributes, &posted, &count, &generation) == 4) {
        g.report.eventAttributes = attributes & (DCE_POSTONE | DCE_AUTORESET);
        g.report.posted = posted != 0;
        g.report.postCount = count;
      }
    }
  }
  for (auto& [key, g] : found) {
    SemReport& s = g.report;
    if (s.kind != SemKind::kEvent) {
      // The holder key names the owner's waiter key; one that is gone
      // died holding it (its lease ran out), until the next owner takes over.
      bool ownerKeyLives = !g.holder.empty() && g.waiterKeys.count(g.holder);
      s.held = ownerKeyLives;
      s.ownerDied = !g.holder.empty() && !ownerKeyLives;
      // The dead owner's key named its thread: <lease>-<tid>-<n>.
      if (s.ownerDied && s.kind == SemKind::kMutex) {
        // For a key ending in "1f-7-3" the last dash precedes 3 and the one before it precedes 7,
        // so the thread is 7.
        size_t dash = g.holder.rfind('-');
        size_t before = dash == std::string::npos ? dash : g.holder.rfind('-', dash - 1);
        if (before != std::string::npos)
          s.ownerTid = static_cast<uint32_t>(strtoul(g.holder.c_str() + before + 1, nullptr, 10));
      }
      if (ownerKeyLives) {
        // A pid means nothing without its host: processes of many hosts meet here.
        const std::string& owner = g.waiterKeys[g.holder];
        s.ownerHost = TextField(owner, "host");
        s.ownerPid = Field(owner, "pid");
        s.ownerTid = s.kind == SemKind::kMutex ? Field(owner, "tid") : 0;
        s.requestCount = 1;
      }
    }
    out->push_back(std::move(s));
  }
  return NO_ERROR;
}

uint32_t CleanClusterSemaphores(std::vector<std::string>* removedNames) {
  ClusterSession* session = ClusterSession::Process();
  if (!session) return NO_ERROR;
  std::vector<SemReport> all;
  uint32_t rc = ReportClusterSemaphores(&all);
  if (rc != NO_ERROR) return rc;
  for (const SemReport& s : all) {
    // This count may be out of date by now, so it only saves requests; the transaction's own
    // condition decides.
    if (s.openCount != 0) continue;
    // fileName is the semaphore's key prefix; an opener arriving
    // meanwhile keeps it all.
    std::string base = s.fileName;
    std::string openers = base + "o/";
    // Version 0 over the whole opener range holds only while no opener key exists, and the cluster
    // checks it and deletes in one step.
    Json txn = Txn({Compare(openers, "VERSION", "EQUAL", 0, PrefixEnd(openers))},
                   {DeleteOp(base, PrefixEnd(base))}, {});
    Json reply;
    rc = session->client().Call("/v3/kv/txn", txn, &reply);
    // Names of semaphores already removed stay in the list when a later one fails.
    if (rc != NO_ERROR) return rc;
    // A refused condition is no error: the semaphore was opened again and its name is left out.
    if (Flag(reply, "succeeded")) removedNames->push_back(s.canonical);
  }
  return NO_ERROR;
}

}  // namespace torvisk::platform
