// SPDX-License-Identifier: MIT
// The many-mutexes round: a holder claims more named mutexes than the
// kernel's robust list can track, two claimers open them all and wait for
// the first, and the driver kills the holder. Every mutex must come to the
// claimers within its bound, one holder at a time, and nothing of the
// round may be left in the semaphore directory afterwards.
#include <signal.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "soak_files.h"
#include "soak_names.h"
#include "soak_process.h"
#include "soak_round.h"

namespace torvisk::soak {
namespace {

constexpr int kMutexes = 2100;  // the robust list stops at 2048
constexpr int kClaimers = 2;
constexpr int kBoundMs = 10000;
constexpr int kSlackMs = 20000;  // creating and opening thousands, on a busy machine

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class ManyMutexRound {
 public:
  explicit ManyMutexRound(const RoundContext& context)
      : context_(context),
        violations_("many-mutex32", &figures_),
        dice_(context.seed),
        prefix_(MakeSemName(NameKind::kMutex32, "MANY").text),
        pace_(MakeSemName(NameKind::kEvent, "MANY_PACE")) {}

  Figures Run() {
    int64_t end = NowMs() + context_.milliseconds;
    // At least one pass, however short the round.
    for (int pass = 0; pass == 0 || NowMs() < end; ++pass)
      if (!Pass(pass)) break;
    CheckLeftovers();
    return figures_;
  }

 private:
  std::string Path(const std::string& name) const { return context_.workDir + "/" + name; }

  // Waits until the file's last line starts with `word`; false when the
  // worker ended first or the time ran out.
  bool WaitForLine(pid_t pid, const std::string& file, const std::string& word, int ms) {
    int64_t end = NowMs() + ms;
    while (NowMs() < end) {
      if (LastLine(Path(file)).rfind(word, 0) == 0) return true;
      Ending ending;
      if (Reaped(pid, &ending)) {
        violations_.Report(file + ": worker " + ending.Describe() + " before " + word);
        return false;
      }
      SleepMs(5);
    }
    violations_.Report(file + ": no " + word + " within " + std::to_string(ms) + " ms");
    return false;
  }

  bool Pass(int pass) {
    std::string tag = "many." + std::to_string(pass);
    std::string holderLedger = tag + ".holder", shared = tag + ".shared";
    pid_t holder =
        StartRegina(context_.scriptDir + "/many_worker.rexx",
                    {"hold", prefix_, std::to_string(kMutexes), holderLedger, pace_.text},
                    context_.workDir, Path(tag + ".holder.log"));
    if (holder < 0) {
      violations_.Report("cannot start the holder");
      return false;
    }
    if (!WaitForLine(holder, holderLedger, "HELD", kSlackMs)) {
      KillWorker(holder);
      return false;
    }
    std::vector<pid_t> claimers;
    for (int k = 0; k < kClaimers; ++k) {
      std::string id = std::to_string(k);
      claimers.push_back(StartRegina(
          context_.scriptDir + "/many_worker.rexx",
          {"claim", prefix_, std::to_string(kMutexes), tag + ".claimer." + id, pace_.text, shared,
           id, std::to_string(kBoundMs)},
          context_.workDir, Path(tag + ".claimer." + id + ".log")));
    }
    bool ok = true;
    for (int k = 0; k < kClaimers; ++k)
      ok = ok && claimers[k] > 0 &&
           WaitForLine(claimers[k], tag + ".claimer." + std::to_string(k), "OPEN", kSlackMs);
    // Killed while the claimers sleep in their first claim, or just before.
    SleepMs(dice_.Between(0, 200));
    KillWorker(holder);
    ++figures_["kills"];
    ++figures_["holder-kills"];
    for (int k = 0; k < kClaimers; ++k) {
      if (claimers[k] < 0) continue;
      std::string ledger = tag + ".claimer." + std::to_string(k);
      Ending ending;
      if (!WaitEnded(claimers[k], kBoundMs + kSlackMs, &ending)) {
        violations_.Report(ledger + ": did not end; last line " + LastLine(Path(ledger)));
        KillWorker(claimers[k]);
        ok = false;
        continue;
      }
      if (!ending.exited || ending.code != 0)
        violations_.Report(ledger + ": " + ending.Describe() + QuotedTail(Path(ledger + ".log")));
      CheckClaimer(ledger);
    }
    CheckShared(shared);
    return ok;
  }

  void CheckClaimer(const std::string& ledger) {
    bool done = false, ended = false;
    for (const std::string& line : ReadLines(Path(ledger))) {
      std::vector<std::string> w = Words(line);
      if (w.empty()) continue;
      if (w[0] == "T") {
        ++figures_["timeouts"];
        violations_.Report(ledger + ": mutex " + (w.size() > 1 ? w[1] : "?") +
                           " of the killed holder not taken over (" + line + ")");
      } else if (w[0] == "DONE" && w.size() == 3) {
        done = true;
        figures_["claims"] += std::stoull(w[1]);
        if (w[1] != std::to_string(kMutexes))
          violations_.Report(ledger + ": claimed " + w[1] + " of " + std::to_string(kMutexes));
      } else if (w[0] == "END") {
        ended = true;
      }
    }
    if (!done || !ended) violations_.Report(ledger + ": no DONE and END lines");
  }

  // Per mutex, holds by the claimers one after the other: E then X of the
  // same claimer, never two E in a row.
  void CheckShared(const std::string& shared) {
    std::map<std::string, std::string> open;
    for (const std::string& line : ReadLines(Path(shared))) {
      std::vector<std::string> w = Words(line);
      if (w.size() != 3) {
        violations_.Report("malformed line in " + shared + ": '" + line + "'");
        continue;
      }
      std::string& holder = open[w[2]];
      if (w[0] == "E") {
        if (!holder.empty())
          violations_.Report("mutex " + w[2] + ": claimer " + w[1] + " entered while " + holder +
                             " held it");
        holder = w[1];
      } else if (w[0] == "X" && holder == w[1]) {
        holder.clear();
        ++figures_["lines"];
      } else {
        violations_.Report("mutex " + w[2] + ": '" + line + "' while " +
                           (holder.empty() ? std::string("nobody") : holder) + " held it");
      }
    }
  }

  void CheckLeftovers() {
    std::vector<SemName> names{pace_};
    for (int i = 1; i <= kMutexes; ++i)
      names.push_back({NameKind::kMutex32, prefix_ + std::to_string(i)});
    for (const std::string& file : Leftovers(names)) {
      ++figures_["leftovers"];
      violations_.Report("left in " + SemDirectory() + ": " + file);
    }
  }

  const RoundContext& context_;
  Figures figures_;
  Violations violations_;
  Dice dice_;
  std::string prefix_;
  SemName pace_;
};

}  // namespace

Figures RunManyMutexRound(const RoundContext& context) {
  ManyMutexRound round(context);
  Figures figures = round.Run();
  figures["rounds"] += 1;
  return figures;
}

}  // namespace torvisk::soak
