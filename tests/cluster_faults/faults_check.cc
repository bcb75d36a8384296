// SPDX-License-Identifier: MIT
#include "faults_check.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace torvisk::faults {
namespace {

struct Hold {
  std::string worker;
  long n = 0;
  long token = -1;
  double enter = 0;
  double end = std::numeric_limits<double>::infinity();  // X, or the kill
  double commit = 0;                                      // 0: committed nothing
  bool aborted = false;
  std::string abortedWhy;  // "owned": SemMOwned said 0; "fence": an older token
  const WorkerRecord* record = nullptr;
};

double FrozenWithin(const WorkerRecord& w, double from, double to) {
  double longest = 0;
  for (const Freeze& f : w.freezes) {
    double a = std::max(f.from, from), b = std::min(f.to, to);
    longest = std::max(longest, b - a);
  }
  return longest;
}

void ReadLedger(const WorkerRecord& w, std::vector<Hold>* holds, CheckResult* result) {
  std::ifstream in(w.ledger);
  std::map<long, size_t> byN;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    long n = 0;
    words >> kind >> n;
    if (kind == "E") {
      Hold h;
      h.worker = w.id;
      h.n = n;
      h.record = &w;
      // "E n token time", or "E n  time" when the hold had no token: the
      // process saw its lease as lost at once (SemMOwned then says 0).
      std::vector<std::string> rest;
      for (std::string word; words >> word;) rest.push_back(word);
      bool numeric = !rest.empty() && rest[0].find_first_not_of("0123456789") == std::string::npos;
      if (rest.size() == 2 && numeric) {
        h.token = std::stol(rest[0]);
        h.enter = std::stod(rest[1]);
      } else if (rest.size() == 1) {
        h.enter = std::stod(rest[0]);
      } else {
        result->violations.push_back(w.id + " wrote a bad line: " + line);
        continue;
      }
      if (w.killedAt > 0) h.end = w.killedAt;
      byN[n] = holds->size();
      holds->push_back(h);
    } else if (byN.count(n)) {
      Hold& h = (*holds)[byN[n]];
      if (kind == "C") {
        long value;
        words >> value >> h.commit;
      } else if (kind == "A") {
        h.aborted = true;
        words >> h.abortedWhy;
      } else if (kind == "X") {
        words >> h.end;
      } else if (kind == "R") {
        std::string rest;
        std::getline(words, rest);
        if (rest.find_first_not_of(' ') != std::string::npos) ++result->figures["release reports"];
      }
    }
    if (kind == "T") ++result->figures["claims not granted"];
  }
}

// The store fences as a real one would: a write whose token is older than
// one it has already taken is refused, so it neither counts nor makes its
// hold a commit. (A holder stopped between its last look at the mutex and
// its write comes back with an old token; that refusal is what the token
// is for.) The worker appends without asking, so refused writes are lines
// of the file that the check passes over; *refused names their holds.
void CheckStore(const std::string& storePath, CheckResult* result,
                std::set<std::pair<std::string, long>>* refused) {
  std::ifstream in(storePath);
  long expected = 1, lastToken = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::istringstream words(line);
    long value = 0, token = -1, n = 0;
    std::string worker;
    words >> value >> token >> worker >> n;
    if (token < lastToken) {
      refused->insert({worker, n});
      ++result->figures["writes refused for an older token"];
      continue;
    }
    if (value != expected)
      result->violations.push_back("store line " + std::to_string(expected) + " holds " +
                                   std::to_string(value) + " (lost or doubled increment): " + line);
    lastToken = token;
    expected = value + 1;
  }
  result->figures["counter"] = expected - 1;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// The stop of a leader, longer than the renewal interval, from which it
// resumed at most kResumeRevokeWindowSeconds before `at` (and not after
// it), or nullptr. A leader that was stopped still counts each lease from
// the last renewal it saw (the renewals since went to the new leader) and,
// as it resumes, proposes to revoke those whose time has run out; when it
// has stepped down by then, the proposal is forwarded to the new leader
// and carried out. It does not always get that far, but often: etcd
// before 3.4.31 and 3.5.13 does not check its leadership first, and later
// releases skip the check when the member has just counted a raft tick,
// which a resumed process does at once.
const MemberFault* LeaderResumedJustBefore(const std::vector<MemberFault>& faults, double at,
                                           double ttlSeconds) {
  for (const MemberFault& f : faults) {
    if (f.kind != MemberFault::kFreeze || !f.leader) continue;
    if (f.to - f.from <= ttlSeconds / 3) continue;
    if (f.to <= at && at - f.to <= kResumeRevokeWindowSeconds) return &f;
  }
  return nullptr;
}

}  // namespace

CheckResult CheckRun(const std::string& storePath, const std::vector<WorkerRecord>& workers,
                     const std::vector<MemberFault>& memberFaults, double ttlSeconds) {
  CheckResult result;
  std::set<std::pair<std::string, long>> refused;
  CheckStore(storePath, &result, &refused);
  std::vector<Hold> all, holds;
  for (const WorkerRecord& w : workers) ReadLedger(w, &all, &result);
  for (Hold& h : all)
    if (refused.count({h.worker, h.n})) h.commit = 0;
  // A hold without a token must commit nothing; it takes no part in the
  // order of owners.
  for (const Hold& h : all) {
    if (h.token >= 0) {
      holds.push_back(h);
    } else if (h.commit > 0) {
      result.violations.push_back(h.worker + "#" + std::to_string(h.n) + " committed without a token");
    } else {
      ++result.figures["holds lost at once (no token)"];
    }
  }
  std::sort(holds.begin(), holds.end(), [](const Hold& a, const Hold& b) { return a.enter < b.enter; });
  result.figures["holds"] = static_cast<long>(holds.size());
  for (const Hold& h : holds) {
    if (h.commit > 0) ++result.figures["commits"];
    if (h.aborted) ++result.figures["aborts"];
  }
  for (size_t j = 0; j < holds.size(); ++j) {
    const Hold& later = holds[j];
    if (j > 0 && later.token <= holds[j - 1].token)
      result.violations.push_back("token did not grow: " + holds[j - 1].worker + "#" +
                                  std::to_string(holds[j - 1].n) + " had " +
                                  std::to_string(holds[j - 1].token) + ", then " + later.worker +
                                  "#" + std::to_string(later.n) + " got " + std::to_string(later.token));
    for (size_t i = 0; i < j; ++i) {
      const Hold& earlier = holds[i];
      if (earlier.end <= later.enter) continue;
      // Both held at once. Allowed only when the earlier holder committed
      // nothing afterwards, and was frozen long enough for its lease to run
      // out before the later one came in (a lease is renewed every third of
      // its time, so a freeze of half of it may already end it; the
      // driver's other freezes are shorter than that), or lost its hold to
      // the cluster as told below.
      double frozen = FrozenWithin(*earlier.record, earlier.enter, later.enter);
      std::string pair = earlier.worker + "#" + std::to_string(earlier.n) + " and " + later.worker +
                         "#" + std::to_string(later.n);
      if (earlier.commit > later.enter) {
        result.violations.push_back("a holder whose hold had passed on committed: " + pair +
                                    " (earlier one frozen " + Seconds(frozen) + " s)");
      } else if (frozen >= ttlSeconds / 2) {
        ++result.figures["overlaps after a lease ran out"];
      } else {
        // Not frozen: the earlier hold was lost to the cluster or to a fault
        // of ours. Put down to the cluster only with its evidence: the
        // first hold after the earlier one (which came in only once the
        // earlier hold had gone) came in just after a leader resumed from
        // a stop long enough to lapse the leases it knew, and the earlier
        // holder was told (SemMOwned 0) and committed nothing.
        const Hold& next = holds[i + 1];
        const MemberFault* resumed = LeaderResumedJustBefore(memberFaults, next.enter, ttlSeconds);
        if (resumed && earlier.commit == 0 && earlier.abortedWhy == "owned") {
          ++result.figures["overlaps ended by the cluster at a leader's resume"];
          result.clusterEnded.push_back(
              pair + ": member " + std::to_string(resumed->member) + " (leader) stopped " +
              Seconds(resumed->to - resumed->from) + " s, resumed " +
              Seconds(next.enter - resumed->to) + " s before " + next.worker + "#" +
              std::to_string(next.n) + " came in; " + earlier.worker + "#" +
              std::to_string(earlier.n) + " saw SemMOwned 0 and committed nothing");
        } else {
          result.violations.push_back("two holders at once: " + pair + " (earlier one frozen " +
                                      Seconds(frozen) + " s" +
                                      (resumed ? ", just after a leader's resume, but it " +
                                                     std::string(earlier.commit ? "committed"
                                                                                : "did not see SemMOwned 0")
                                               : std::string()) +
                                      ")");
        }
      }
    }
  }
  return result;
}

}  // namespace torvisk::faults
