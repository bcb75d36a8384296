// SPDX-License-Identifier: MIT
// The mutex round: workers claim one named mutex, append while holding it
// and release, while the driver kills them (often the holder, stopped
// first so that its last line is known) and starts new ones. Afterwards the
// shared file and the ledgers must agree: one holder at a time, every
// completed append once in the file, no claim that timed out or waited
// past its bound, and nothing of the round left in the semaphore directory.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "soak_files.h"
#include "soak_names.h"
#include "soak_process.h"
#include "soak_round.h"

namespace torvisk::soak {
namespace {

// Beyond a bound, for a machine busy with other tests.
constexpr int kSlackMs = 3000;

struct Incarnation {
  std::string id;      // "slot.number", as the worker writes it
  std::string ledger;  // file name inside the work directory
  std::string log;
  pid_t pid = -1;
  bool killed = false;
  bool handedPid = false;  // got the pid of a holder that ended
  int64_t lastProgressMs = 0;
  off_t lastLedgerSize = -1;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

long Num(const std::string& word) { return std::strtol(word.c_str(), nullptr, 10); }

class MutexRound {
 public:
  MutexRound(const RoundContext& context, const MutexRoundOptions& options)
      : context_(context),
        options_(options),
        violations_(options.label, &figures_),
        dice_(context.seed),
        mutex_(MakeSemName(options.kind == 16 ? NameKind::kMutex16 : NameKind::kMutex32,
                           options.label)),
        pace_(MakeSemName(NameKind::kEvent, options.label + "_PACE")),
        shared_(options.label + ".shared"),
        stop_(options.label + ".stop"),
        live_(options.workers, -1) {}

  Figures Run() {
    driverLines_ = std::make_unique<AppendFile>(Path(shared_));
    for (int slot = 0; slot < options_.workers; ++slot) Start(slot, 0);
    int64_t begin = NowMs();
    int64_t end = begin + context_.milliseconds;
    bool directoryRemoved = false;
    while (NowMs() < end || draining_) {
      int64_t nextKill = NowMs() + dice_.Between(10, 80);
      while (NowMs() < nextKill) {
        SleepMs(5);
        CollectEnded();
        WatchProgress();
      }
      if (options_.unlinkLockChance > 0 && dice_.Chance(options_.unlinkLockChance) &&
          unlink((SemDirectory() + "/sem.lock").c_str()) == 0)
        ++figures_["lock-files-removed"];
      if (options_.removeDirectory && !directoryRemoved && NowMs() >= begin + context_.milliseconds / 2) {
        directoryRemoved = true;
        // No worker starts any more, and every one still making its
        // semaphores finishes first: one that made them after the removal
        // would have a new directory of its own beside the others' old one.
        draining_ = true;
        WaitUntilAllCreated();
        // Removed whole, while they are stopped for the moment: a file
        // made meanwhile would leave the directory in place with only some
        // of its files gone.
        std::vector<int> stopped = StopAll();
        if (std::system(("rm -rf '" + SemDirectory() + "'").c_str()) == 0)
          ++figures_["directories-removed"];
        else
          violations_.Report("could not remove " + SemDirectory());
        Thaw(stopped);
      }
      KillOne();
      if (draining_ && std::count(live_.begin(), live_.end(), -1) == options_.workers) {
        draining_ = false;
        for (int slot = 0; slot < options_.workers; ++slot) Start(slot, 0);
      }
    }
    Finish();
    driverLines_.reset();
    CheckLedgers();
    CheckSharedFile();
    CheckLeftovers();
    return figures_;
  }

 private:
  std::string Path(const std::string& name) const { return context_.workDir + "/" + name; }

  void Start(int slot, pid_t wantPid) {
    // While the workers of a removed directory drain away, none joins them.
    if (draining_) return;
    Incarnation inc;
    inc.id = std::to_string(slot) + "." + std::to_string(incarnations_.size());
    inc.ledger = options_.label + ".ledger." + inc.id;
    inc.log = options_.label + ".log." + inc.id;
    int exitAfter = dice_.Chance(options_.exitHoldingChance) ? dice_.Between(1, 30) : 0;
    std::vector<std::string> args{std::to_string(options_.kind),
                                  mutex_.text,
                                  shared_,
                                  inc.ledger,
                                  inc.id,
                                  std::to_string(options_.boundMs),
                                  std::to_string(options_.holdMs),
                                  std::to_string(options_.pauseMs),
                                  std::to_string(exitAfter),
                                  stop_,
                                  pace_.text,
                                  std::to_string(options_.forkPercent)};
    bool gotWanted = false;
    inc.pid = StartRegina(context_.scriptDir + "/mutex_worker.rexx", args, context_.workDir,
                          Path(inc.log), wantPid, &gotWanted, options_.namespaceEach);
    if (inc.pid < 0) {
      violations_.Report("cannot start a worker");
      return;
    }
    if (wantPid != 0) ++figures_[gotWanted ? "handoffs" : "handoffs-missed"];
    inc.handedPid = gotWanted;
    inc.lastProgressMs = NowMs();
    live_[slot] = static_cast<int>(incarnations_.size());
    incarnations_.push_back(inc);
  }

  // Stops every live worker but `except`, so that the next one started is
  // the first to claim after a holder's end (the order in which a reused
  // pid meets the dead holder's record). Returns the slots stopped.
  std::vector<int> FreezeOthers(int except) {
    std::vector<int> frozen;
    for (int slot = 0; slot < options_.workers; ++slot) {
      if (slot == except || live_[slot] < 0) continue;
      Incarnation& inc = incarnations_[live_[slot]];
      // One still creating, or already closing, may hold the namespace
      // lock: stopped there, it would fail everyone's create.
      std::string last = LastLine(Path(inc.ledger));
      if (last.empty() || last.rfind("Q ", 0) == 0 || last.rfind("END", 0) == 0) continue;
      Ending ending;
      if (!StopWorker(inc.pid, &ending)) {
        endedWhileFrozen_.push_back({slot, ending});
        continue;
      }
      frozen.push_back(slot);
      // The claim it may be waiting in loses the time it is stopped: its
      // timeout proves nothing.
      long lastClaim = 0;
      for (const std::string& line : TailLines(Path(inc.ledger), 512))
        if (line.rfind("C ", 0) == 0) lastClaim = Num(line.substr(2));
      frozenClaims_.insert({inc.id, lastClaim + 1});
    }
    return frozen;
  }

  void Thaw(const std::vector<int>& frozen) {
    int64_t now = NowMs();
    for (int slot : frozen) {
      Incarnation& inc = incarnations_[live_[slot]];
      kill(inc.pid, SIGCONT);
      inc.lastProgressMs = now;
    }
    std::vector<std::pair<int, Ending>> ended;
    ended.swap(endedWhileFrozen_);
    for (auto& [slot, ending] : ended) Ended(slot, ending);
  }

  // What each live worker is doing, for a report.
  std::string Whereabouts() const {
    std::string text;
    for (int slot = 0; slot < options_.workers; ++slot) {
      if (live_[slot] < 0) continue;
      const Incarnation& inc = incarnations_[live_[slot]];
      std::string pid = std::to_string(inc.pid);
      std::string state, syscall;
      std::ifstream stat("/proc/" + pid + "/stat");
      std::getline(stat, state);
      size_t paren = state.rfind(')');
      state = paren == std::string::npos ? "?" : state.substr(paren + 2, 1);
      std::ifstream("/proc/" + pid + "/syscall") >> syscall;
      text += "\n    | worker " + inc.id + " pid " + pid + " state " + state + " syscall " + syscall +
              ", last ledger line: " + LastLine(Path(inc.ledger));
    }
    return text;
  }

  // Starts the worker that takes over the ended holder's pid and lets the
  // others go on once its first claim has returned, or after waitMs; with
  // `mustReturn`, a first claim still out then is a violation.
  void HandOver(int slot, pid_t pid, const std::vector<int>& frozen, int waitMs, bool mustReturn) {
    Start(slot, pid);
    if (live_[slot] >= 0 && !frozen.empty()) {
      const Incarnation& next = incarnations_[live_[slot]];
      int64_t end = NowMs() + waitMs;
      while (NowMs() < end && LastLine(Path(next.ledger)).empty()) SleepMs(1);
      if (mustReturn && LastLine(Path(next.ledger)).empty())
        violations_.Report("worker " + next.id + ", given the dead holder's pid " + std::to_string(pid) +
                           ", has no claim back after " + std::to_string(waitMs) +
                           " ms alone with the semaphore; the others stopped:" + Whereabouts());
    }
    Thaw(frozen);
  }

  // A worker that ended by itself: one that ended holding, on purpose, is
  // replaced (by a process with its pid in a namespace); any other end is
  // a fault of the worker.
  void Ended(int slot, const Ending& ending) {
    Incarnation& inc = incarnations_[live_[slot]];
    live_[slot] = -1;
    std::string last = LastLine(Path(inc.ledger));
    bool exitedHolding = ending.exited && ending.code == 0 && last.rfind("Q ", 0) == 0;
    if (!exitedHolding)
      violations_.Report("worker " + inc.id + " " + ending.Describe() + QuotedTail(Path(inc.log)));
    if (options_.handPids && exitedHolding) {
      std::vector<int> frozen = FreezeOthers(slot);
      // Someone took it before the others stopped: no first claim to hand.
      if (!CurrentHolder().empty()) {
        Thaw(frozen);
        frozen.clear();
      }
      // Someone may have taken it and been stopped before writing so: the
      // new worker may have to wait, so the others go on soon.
      HandOver(slot, inc.pid, frozen, options_.boundMs / 3, false);
    } else {
      Start(slot, 0);
    }
  }

  void CollectEnded() {
    for (int slot = 0; slot < options_.workers; ++slot) {
      Ending ending;
      if (live_[slot] >= 0 && Reaped(incarnations_[live_[slot]].pid, &ending)) Ended(slot, ending);
    }
  }

  // Stops every live worker; returns the slots stopped.
  std::vector<int> StopAll() {
    std::vector<int> stopped;
    for (int slot = 0; slot < options_.workers; ++slot) {
      if (live_[slot] < 0) continue;
      Ending ending;
      if (StopWorker(incarnations_[live_[slot]].pid, &ending))
        stopped.push_back(slot);
      else
        endedWhileFrozen_.push_back({slot, ending});
    }
    return stopped;
  }

  // Until each live worker has written its first ledger line (its creates
  // are behind it), or a claim's bound has passed.
  void WaitUntilAllCreated() {
    int64_t until = NowMs() + options_.boundMs;
    for (int slot = 0; slot < options_.workers; ++slot) {
      while (live_[slot] >= 0 && LastLine(Path(incarnations_[live_[slot]].ledger)).empty() &&
             NowMs() < until) {
        SleepMs(1);
        CollectEnded();
      }
    }
  }

  // A worker whose ledger stands still for longer than a claim may wait.
  void WatchProgress() {
    int64_t now = NowMs();
    for (int slot = 0; slot < options_.workers; ++slot) {
      if (live_[slot] < 0) continue;
      Incarnation& inc = incarnations_[live_[slot]];
      off_t size = FileSize(Path(inc.ledger));
      if (size != inc.lastLedgerSize) {
        inc.lastLedgerSize = size;
        inc.lastProgressMs = now;
      } else if (now - inc.lastProgressMs > options_.boundMs + kSlackMs) {
        violations_.Report("worker " + inc.id + " (pid " + std::to_string(inc.pid) +
                           ") made no progress for " + std::to_string(now - inc.lastProgressMs) +
                           " ms, past its claim's bound of " + std::to_string(options_.boundMs) +
                           " ms; last ledger line: " + LastLine(Path(inc.ledger)));
        Terminate(inc);
        live_[slot] = -1;
        Start(slot, 0);
      }
    }
  }

  // The holder by the shared file: the last one that entered and has not
  // left, ended or been killed.
  std::string CurrentHolder() const {
    std::string open;
    for (const std::string& line : TailLines(Path(shared_), 2048)) {
      std::vector<std::string> w = Words(line);
      if (w.size() < 2) continue;
      if (w[0] == "E") open = w[1];
      else if ((w[0] == "X" || w[0] == "Q" || w[0] == "K") && w[1] == open) open.clear();
    }
    return open;
  }

  int SlotOf(const std::string& id) const {
    for (int slot = 0; slot < options_.workers; ++slot)
      if (live_[slot] >= 0 && incarnations_[live_[slot]].id == id) return slot;
    return -1;
  }

  void KillOne() {
    int slot = -1;
    if (dice_.Chance(options_.holderKillChance)) {
      // Holds are short: look for a moment when someone holds.
      for (int tries = 0; tries < 30 && slot < 0; ++tries) {
        slot = SlotOf(CurrentHolder());
        if (slot < 0) SleepMs(1);
      }
    }
    if (slot < 0) slot = dice_.Between(0, options_.workers - 1);
    if (live_[slot] < 0) return;
    Incarnation& inc = incarnations_[live_[slot]];
    Ending ending;
    if (!StopWorker(inc.pid, &ending)) {
      Ended(slot, ending);
      return;
    }
    // Stopped, it writes nothing more: a holder it was is a holder it stays
    // until it dies, and a line after K by another worker is a takeover.
    bool holding = CurrentHolder() == inc.id;
    std::vector<int> frozen;
    if (options_.handPids && holding) frozen = FreezeOthers(slot);
    driverLines_->Line("K " + inc.id);
    KillWorker(inc.pid);
    inc.killed = true;
    live_[slot] = -1;
    ++figures_["kills"];
    if (holding) ++figures_["holder-kills"];
    // The holder is dead and everyone else stopped: the new worker's first
    // claim must succeed on its own, well within its bound.
    if (options_.handPids && holding) HandOver(slot, inc.pid, frozen, options_.boundMs + kSlackMs, true);
    else Start(slot, 0);
  }

  // Ends a worker that hangs, marked in the shared file like any kill.
  void Terminate(Incarnation& inc) {
    Ending ending;
    if (StopWorker(inc.pid, &ending)) {
      driverLines_->Line("K " + inc.id);
      KillWorker(inc.pid);
    }
    inc.killed = true;
  }

  void Finish() {
    TouchFile(Path(stop_));
    for (int slot = 0; slot < options_.workers; ++slot) {
      if (live_[slot] < 0) continue;
      Incarnation& inc = incarnations_[live_[slot]];
      Ending ending;
      if (!WaitEnded(inc.pid, options_.boundMs + kSlackMs, &ending)) {
        violations_.Report("worker " + inc.id + " did not end within " +
                           std::to_string(options_.boundMs + kSlackMs) +
                           " ms of the stop; last ledger line: " + LastLine(Path(inc.ledger)));
        Terminate(inc);
      } else if (!ending.exited || ending.code != 0) {
        violations_.Report("worker " + inc.id + " " + ending.Describe() + " at the stop" +
                           QuotedTail(Path(inc.log)));
      }
      live_[slot] = -1;
    }
  }

  void CheckLedgers() {
    double limit = (options_.boundMs + kSlackMs) / 1000.0;
    for (const Incarnation& inc : incarnations_) {
      std::set<long> intents;
      std::set<long>& done = done_[inc.id];
      long lastIntent = -1;
      for (const std::string& line : ReadLines(Path(inc.ledger))) {
        std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        long n = w.size() > 1 ? Num(w[1]) : 0;
        if (w[0] == "C" && w.size() == 4) {
          double waited = std::strtod(w[3].c_str(), nullptr);
          bool frozen = frozenClaims_.count({inc.id, n}) != 0;
          if (w[2] == "CLAIMED") {
            ++figures_["claims"];
          } else if (frozen) {
            ++figures_["timeouts-while-stopped"];
          } else {
            ++figures_["timeouts"];
            violations_.Report("worker " + inc.id + " claim " + w[1] + " gave " + w[2] +
                               " after " + w[3] + " s (bound " + std::to_string(options_.boundMs) +
                               " ms)" + (inc.handedPid ? " as the first claim of the worker given the ended holder's pid " + std::to_string(inc.pid) : std::string()) + ": a holder that was gone was not taken over");
          }
          if (waited > limit && !frozen)
            violations_.Report("worker " + inc.id + " claim " + w[1] + " waited " + w[3] +
                               " s, past its bound");
        } else if (w[0] == "I") {
          intents.insert(n);
          lastIntent = n;
        } else if (w[0] == "D") {
          if (!intents.count(n)) violations_.Report("worker " + inc.id + ": D " + w[1] + " without I");
          done.insert(n);
        } else if (w[0] == "F") {
          ++figures_["forks-while-holding"];
        } else if (w[0] != "Q" && w[0] != "END") {
          violations_.Report("worker " + inc.id + ": malformed ledger line '" + line + "'");
        }
      }
      for (long n : intents) {
        if (done.count(n)) continue;
        // Only the last append of a killed worker may be cut short.
        if (!inc.killed || n != lastIntent)
          violations_.Report("worker " + inc.id + ": append " + std::to_string(n) +
                             " begun and never finished, yet the worker was not killed then");
        interrupted_.insert({inc.id, n});
      }
      intents_[inc.id] = std::move(intents);
    }
    uint64_t appends = 0;
    for (const auto& [id, done] : done_) appends += done.size();
    figures_["appends"] += appends;
    figures_["interrupted-appends"] += interrupted_.size();
  }

  void CheckSharedFile() {
    std::string open;
    long openClaim = 0;
    enum class End { kNone, kKilled, kExited } openEnd = End::kNone;
    std::map<std::pair<std::string, long>, int> lines;
    for (const std::string& line : ReadLines(Path(shared_))) {
      std::vector<std::string> w = Words(line);
      bool numbered = w.size() == 3;
      if (w.empty() || (!numbered && !(w.size() == 2 && w[0] == "K"))) {
        violations_.Report("malformed line in the shared file: '" + line + "'");
        continue;
      }
      const std::string& id = w[1];
      long n = numbered ? Num(w[2]) : 0;
      if (w[0] == "E") {
        if (!open.empty()) {
          if (openEnd == End::kKilled) ++figures_["takeovers"];
          else if (openEnd == End::kExited) ++figures_["handovers"];
          else
            violations_.Report("two holders at once: " + id + " entered (claim " + w[2] +
                               ") while " + open + " (claim " + std::to_string(openClaim) +
                               ") held it and lived");
        }
        open = id;
        openClaim = n;
        openEnd = End::kNone;
      } else if (w[0] == "L") {
        if (open != id)
          violations_.Report("line " + w[2] + " of " + id + " written while " +
                             (open.empty() ? std::string("nobody") : open) + " held it");
        ++figures_["lines"];
        ++lines[{id, n}];
      } else if (w[0] == "X") {
        if (open == id) open.clear();
        else
          violations_.Report(id + " left (claim " + w[2] + ") while " +
                             (open.empty() ? std::string("nobody") : open) + " held it");
      } else if (w[0] == "Q") {
        if (open == id) openEnd = End::kExited;
        else violations_.Report(id + " ended holding while " + open + " held it");
        ++figures_["exits-holding"];
      } else if (w[0] == "K") {
        if (open == id) openEnd = End::kKilled;
      } else {
        violations_.Report("malformed line in the shared file: '" + line + "'");
      }
    }
    if (!open.empty() && openEnd == End::kNone)
      violations_.Report("the file ends with " + open + " holding, yet it ended normally");

    // Every completed append exactly once; a cut-short one at most once.
    uint64_t present = 0;
    for (const auto& [id, done] : done_)
      for (long n : done)
        if (lines[{id, n}] != 1)
          violations_.Report("completed append " + std::to_string(n) + " of " + id + " is in the file " +
                             std::to_string(lines[{id, n}]) + " times");
    for (const auto& [key, count] : lines) {
      if (done_[key.first].count(key.second)) continue;
      if (!interrupted_.count(key)) {
        violations_.Report("line " + std::to_string(key.second) + " of " + key.first +
                           " was never begun by its worker");
      } else if (count != 1) {
        violations_.Report("cut-short append " + std::to_string(key.second) + " of " + key.first +
                           " is in the file " + std::to_string(count) + " times");
      }
      present += count;
    }
    figures_["interrupted-present"] += present;
    uint64_t appends = 0;
    for (const auto& [id, done] : done_) appends += done.size();
    if (figures_["lines"] != appends + present)
      violations_.Report(std::to_string(figures_["lines"]) + " lines, but " +
                         std::to_string(appends) + " completed appends and " +
                         std::to_string(present) + " cut short whose line is there");
  }

  void CheckLeftovers() {
    for (const std::string& file : Leftovers({mutex_, pace_})) {
      ++figures_["leftovers"];
      violations_.Report("left in " + SemDirectory() + ": " + file);
    }
  }

  const RoundContext& context_;
  MutexRoundOptions options_;
  Figures figures_;
  Violations violations_;
  Dice dice_;
  SemName mutex_;
  SemName pace_;
  std::string shared_;
  std::string stop_;
  std::unique_ptr<AppendFile> driverLines_;
  std::vector<Incarnation> incarnations_;
  std::vector<int> live_;  // per slot: index of its live incarnation, or -1
  bool draining_ = false;
  std::vector<std::pair<int, Ending>> endedWhileFrozen_;
  std::set<std::pair<std::string, long>> frozenClaims_;
  std::map<std::string, std::set<long>> done_;
  std::map<std::string, std::set<long>> intents_;
  std::set<std::pair<std::string, long>> interrupted_;
};

}  // namespace

Figures RunMutexRound(const RoundContext& context, const MutexRoundOptions& options) {
  MutexRound round(context, options);
  Figures figures = round.Run();
  figures["rounds"] += 1;
  return figures;
}

}  // namespace torvisk::soak
