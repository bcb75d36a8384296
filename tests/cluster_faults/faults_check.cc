// SPDX-License-Identifier: MIT
#include "faults_check.h"

#include <algorithm>
#include <fstream>
#include <limits>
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
      std::string token;
      words >> token >> h.enter;
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos ||
          h.enter == 0) {
        result->violations.push_back(w.id + " hold " + std::to_string(n) +
                                     " has no fencing token: " + line);
        continue;
      }
      h.token = std::stol(token);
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

void CheckStore(const std::string& storePath, CheckResult* result) {
  std::ifstream in(storePath);
  long expected = 1, lastToken = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::istringstream words(line);
    long value = 0, token = -1;
    words >> value >> token;
    if (value != expected)
      result->violations.push_back("store line " + std::to_string(expected) + " holds " +
                                   std::to_string(value) + " (lost or doubled increment): " + line);
    if (token < lastToken)
      result->violations.push_back("store took an older token after a newer one: " + line);
    lastToken = std::max(lastToken, token);
    expected = value + 1;
  }
  result->figures["counter"] = expected - 1;
}

}  // namespace

CheckResult CheckRun(const std::string& storePath, const std::vector<WorkerRecord>& workers,
                     double ttlSeconds) {
  CheckResult result;
  CheckStore(storePath, &result);
  std::vector<Hold> holds;
  for (const WorkerRecord& w : workers) ReadLedger(w, &holds, &result);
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
      // Both held at once. Allowed only when the earlier holder was frozen
      // past its lease within its hold, and committed nothing afterwards.
      double frozen = FrozenWithin(*earlier.record, earlier.enter, later.enter);
      std::string pair = earlier.worker + "#" + std::to_string(earlier.n) + " and " + later.worker +
                         "#" + std::to_string(later.n);
      if (frozen < ttlSeconds) {
        result.violations.push_back("two holders at once: " + pair + " (earlier one frozen " +
                                    std::to_string(frozen) + " s)");
      } else if (earlier.commit > later.enter) {
        result.violations.push_back("a holder whose lease ran out committed: " + pair);
      } else {
        ++result.figures["overlaps after a lease ran out"];
      }
    }
  }
  return result;
}

}  // namespace torvisk::faults
