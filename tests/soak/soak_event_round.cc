// SPDX-License-Identifier: MIT
// The event round: for each kind (plain, AUTORESET, POSTONE) at once,
// waiters loop on one named event while short-lived posters post it, and
// the driver kills waiters and posters at random. It posts only once every
// live waiter is seen asleep on the event (its ledger's last line is "W n"
// and its thread sleeps in a futex inside the event's mapping), so what a
// post must release is known exactly: every sleeper for plain and
// auto-reset, one per post for post-one. Post counts are checked against
// the posts made; posts made while no waiter lives are kept for the next.
#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soak_files.h"
#include "soak_names.h"
#include "soak_process.h"
#include "soak_round.h"

namespace torvisk::soak {
namespace {

constexpr int kWaiters = 3;
constexpr int kWaitBoundMs = 20000;  // a waiter's timeout: far beyond any epoch
constexpr int kReleaseMs = 5000;     // a sleeper released later than this was left asleep
constexpr int kSettleMs = 150;       // time given to a release that must not happen

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

long Num(const std::string& word) { return std::strtol(word.c_str(), nullptr, 10); }

// True when the process's main thread sleeps in a futex whose word lies in
// a mapping of a file of the semaphore directory (a waiter has nothing
// else of it open than its event).
bool SleepsOnSemaphore(pid_t pid, const std::string& semDirectory) {
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream syscallFile(base + "/task/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string address;
  if (!(syscallFile >> number >> address) || number != SYS_futex) return false;
  unsigned long word = std::strtoul(address.c_str(), nullptr, 16);
  std::ifstream maps(base + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(" " + semDirectory + "/") == std::string::npos) continue;
    unsigned long low = std::strtoul(line.c_str(), nullptr, 16);
    unsigned long high = std::strtoul(line.c_str() + line.find('-') + 1, nullptr, 16);
    if (word >= low && word < high) return true;
  }
  return false;
}

struct Waiter {
  pid_t pid = -1;
  std::string ledger;
  std::string log;
};

// What one poster run left in its ledger.
struct PosterRun {
  long q0 = -1;        // count found first, -1 when not written
  int started = 0;     // posts begun (P+)
  int completed = 0;   // posts done (P-)
  std::vector<long> countAfter;  // P- counts
  long reset = -1;     // Z, -1 when not written
  bool killed = false;
};

class EventKind {
 public:
  EventKind(const RoundContext& context, std::string kind, uint64_t seed)
      : context_(context),
        kind_(std::move(kind)),
        label_("events-" + kind_),
        violations_(label_, &figures_),
        dice_(seed),
        event_(MakeSemName(NameKind::kEvent, "EV_" + kind_)),
        pace_(MakeSemName(NameKind::kEvent, "EV_" + kind_ + "_PACE")),
        semDirectory_(SemDirectory()),
        stop_(label_ + ".stop"),
        waiters_(kWaiters) {}

  Figures Run() {
    keeper_ = Spawn("keep", label_ + ".keeper");
    for (int i = 0; i < kWaiters; ++i) StartWaiter(i);
    int64_t end = NowMs() + context_.milliseconds;
    for (int epoch = 1; NowMs() < end; ++epoch) {
      if (kind_ != "PLAIN" && epoch % 4 == 0) PendingEpoch();
      else SleeperEpoch();
      ++figures_["epochs"];
    }
    Finish();
    return figures_;
  }

 private:
  std::string Path(const std::string& name) const { return context_.workDir + "/" + name; }

  Waiter Spawn(const std::string& role, const std::string& name) {
    Waiter w;
    w.ledger = name + ".ledger";
    w.log = name + ".log";
    w.pid = StartRegina(context_.scriptDir + "/event_waiter.rexx",
                        {role, event_.text, kind_, w.ledger, std::to_string(kWaitBoundMs), stop_,
                         pace_.text},
                        context_.workDir, Path(w.log));
    if (w.pid < 0) violations_.Report("cannot start a waiter");
    return w;
  }

  void StartWaiter(int i) {
    waiters_[i] = Spawn("wait", label_ + ".waiter." + std::to_string(started_++));
  }

  void KillWaiter(int i) {
    if (waiters_[i].pid < 0) return;
    KillWorker(waiters_[i].pid);
    waiters_[i].pid = -1;
    ++figures_["kills"];
  }

  // The wait number a waiter sleeps in, or 0 when it is not asleep on the event.
  long Asleep(const Waiter& w) const {
    // The ledger read on both sides of the look at the thread, so that the
    // sleep seen is that wait's.
    std::string before = LastLine(Path(w.ledger));
    std::vector<std::string> last = Words(before);
    if (last.size() != 2 || last[0] != "W" || !SleepsOnSemaphore(w.pid, semDirectory_)) return 0;
    if (LastLine(Path(w.ledger)) != before) return 0;
    return Num(last[1]);
  }

  // Every live waiter asleep on the event: their wait numbers, by slot.
  // Once stopping, a waiter that leaves is done, not replaced.
  std::map<int, long> AllAsleep(bool stopping = false) {
    int64_t end = NowMs() + kReleaseMs;
    for (;;) {
      std::map<int, long> asleep;
      for (int i = 0; i < kWaiters; ++i) {
        if (waiters_[i].pid < 0) continue;
        Ending ending;
        if (Reaped(waiters_[i].pid, &ending)) {
          bool left = stopping && ending.exited && ending.code == 0;
          waiters_[i].pid = -1;
          if (left) continue;
          violations_.Report("waiter " + waiters_[i].ledger + " " + ending.Describe() +
                             QuotedTail(Path(waiters_[i].log)));
          StartWaiter(i);
        }
        long n = Asleep(waiters_[i]);
        if (n > 0) asleep[i] = n;
      }
      size_t live = 0;
      for (const Waiter& w : waiters_) live += w.pid >= 0;
      if (asleep.size() == live) return asleep;
      if (NowMs() >= end) {
        violations_.Report("waiters did not all come to sleep on the event within " +
                           std::to_string(kReleaseMs) + " ms");
        return asleep;
      }
      SleepMs(2);
    }
  }

  // Results a waiter's ledger holds for waits numbered `from` on.
  std::vector<std::pair<long, std::string>> ResultsSince(const Waiter& w, long from) {
    std::vector<std::pair<long, std::string>> results;
    for (const std::string& line : ReadLines(Path(w.ledger))) {
      std::vector<std::string> v = Words(line);
      if (v.size() == 4 && v[0] == "R" && Num(v[1]) >= from) {
        results.push_back({Num(v[1]), v[2]});
        if (v[2] == "TIMEOUT" && std::strtod(v[3].c_str(), nullptr) < kWaitBoundMs / 1000.0 - 0.5)
          violations_.Report(w.ledger + ": wait " + v[1] + " gave TIMEOUT after only " + v[3] + " s");
      }
    }
    return results;
  }

  int ClaimedSince(const Waiter& w, long from) {
    int claimed = 0;
    for (const auto& [n, result] : ResultsSince(w, from)) claimed += result == "CLAIMED";
    return claimed;
  }

  PosterRun Post(const std::string& action, int count, bool mayKill) {
    std::string name = label_ + ".poster." + std::to_string(posters_++);
    pid_t pid = StartRegina(context_.scriptDir + "/event_poster.rexx",
                            {action, event_.text, kind_, name + ".ledger", std::to_string(count)},
                            context_.workDir, Path(name + ".log"));
    PosterRun run;
    Ending ending;
    if (pid < 0) {
      violations_.Report("cannot start a poster");
      return run;
    }
    if (mayKill && dice_.Chance(0.25)) {
      SleepMs(dice_.Between(0, 30));
      if (!Reaped(pid, &ending)) {
        ending = KillWorker(pid);
        run.killed = true;
        ++figures_["kills"];
      }
    } else if (!WaitEnded(pid, 10000, &ending)) {
      violations_.Report("poster " + name + " did not end within 10 s; ledger: " +
                         LastLine(Path(name + ".ledger")));
      KillWorker(pid);
      run.killed = true;
    }
    if (!run.killed && (!ending.exited || ending.code != 0))
      violations_.Report("poster " + name + " " + ending.Describe() + QuotedTail(Path(name + ".log")));
    for (const std::string& line : ReadLines(Path(name + ".ledger"))) {
      std::vector<std::string> v = Words(line);
      if (v.size() == 2 && v[0] == "Q0") run.q0 = Num(v[1]);
      else if (v.size() == 2 && v[0] == "P+") ++run.started;
      else if (v.size() == 3 && v[0] == "P-") {
        ++run.completed;
        run.countAfter.push_back(Num(v[2]));
      } else if (v.size() == 2 && v[0] == "Z") run.reset = Num(v[1]);
    }
    figures_["posts"] += run.completed;
    return run;
  }

  void CheckFound(const PosterRun& run, long expected, const char* when) {
    if (run.q0 >= 0 && run.q0 != expected)
      violations_.Report(std::string("post count ") + std::to_string(run.q0) + " " + when +
                         ", expected " + std::to_string(expected));
  }

  // Posts once every waiter sleeps, then checks who was released.
  void SleeperEpoch() {
    for (int i = 0; i < kWaiters; ++i)
      if (waiters_[i].pid < 0) StartWaiter(i);
    std::map<int, long> asleep = AllAsleep();
    if (asleep.size() > 1 && dice_.Chance(0.3)) {
      // A sleeper killed in its wait must leave nothing that holds up the others.
      auto it = std::next(asleep.begin(), dice_.Between(0, static_cast<int>(asleep.size()) - 1));
      KillWaiter(it->first);
      asleep.erase(it);
    }
    if (asleep.empty()) return;
    int k = static_cast<int>(asleep.size());
    int posts = kind_ == "PLAIN" ? dice_.Between(1, 3) : kind_ == "AUTORESET" ? 1 : dice_.Between(1, k);
    PosterRun run = Post(kind_ == "PLAIN" ? "pulse" : "post", posts, true);
    CheckFound(run, 0, "before the posts (every earlier post released its sleepers)");
    for (size_t i = 0; i < run.countAfter.size(); ++i) {
      long c = run.countAfter[i];
      bool ok = kind_ == "PLAIN" ? c == static_cast<long>(i) + 1
                : kind_ == "AUTORESET" ? c == 0 || c == 1
                                       : c >= 0 && c <= static_cast<long>(i) + 1;
      if (!ok)
        violations_.Report("post count " + std::to_string(c) + " after post " + std::to_string(i + 1) +
                           " of " + std::to_string(posts));
    }
    if (kind_ == "PLAIN" && run.reset >= 0 && run.reset != run.completed)
      violations_.Report("the reset after " + std::to_string(run.completed) + " posts cleared " +
                         std::to_string(run.reset));
    // What the poster's ledger says it did, not what it was asked to do.
    int low = run.completed, high = run.started;

    if (kind_ == "POSTONE") {
      // One sleeper per post, the others sleep on.
      int64_t end = NowMs() + kReleaseMs;
      int released = 0;
      for (;;) {
        released = 0;
        for (const auto& [i, n] : asleep) released += ClaimedSince(waiters_[i], n);
        if (released >= low || NowMs() >= end) break;
        SleepMs(2);
      }
      SleepMs(kSettleMs);
      released = 0;
      for (const auto& [i, n] : asleep) released += ClaimedSince(waiters_[i], n);
      figures_["releases"] += released;
      if (released < low || released > high)
        violations_.Report(std::to_string(released) + " waits released by " +
                           (low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high)) +
                           " posts to " + std::to_string(k) + " sleepers");
    } else {
      // Every sleeper, or none if no post was made.
      int64_t end = NowMs() + (low > 0 ? kReleaseMs : kSettleMs);
      std::set<int> released;
      for (;;) {
        for (const auto& [i, n] : asleep)
          if (ClaimedSince(waiters_[i], n) > 0) released.insert(i);
        if (static_cast<int>(released.size()) == k || NowMs() >= end) break;
        SleepMs(2);
      }
      figures_["releases"] += released.size();
      bool all = static_cast<int>(released.size()) == k;
      if (low > 0 && !all)
        violations_.Report(std::to_string(k - released.size()) + " of " + std::to_string(k) +
                           " sleepers still asleep " + std::to_string(kReleaseMs) + " ms after " +
                           std::to_string(low) + " completed post(s)");
      else if (high == 0 && !released.empty())
        violations_.Report(std::to_string(released.size()) + " sleepers released with no post made");
      else if (!all && !released.empty())
        violations_.Report("a post cut short released " + std::to_string(released.size()) + " of " +
                           std::to_string(k) + " sleepers");
      if (kind_ == "PLAIN" && run.killed && run.reset < 0) {
        // The pulse's reset may not have run: clear what its posts left.
        PosterRun clear = Post("reset", 0, false);
        // Cleared nothing though sleepers woke: only if the pulse got as far as its reset.
        bool resetRan = run.completed == posts;
        if (clear.reset < 0 || clear.reset > high || (clear.reset > 0 && !all) ||
            (clear.reset == 0 && all && !resetRan))
          violations_.Report("after a pulse cut short (" + std::to_string(low) + " to " +
                             std::to_string(high) + " posts, " + std::to_string(released.size()) +
                             " released) the reset cleared " + std::to_string(clear.reset));
      }
    }
  }

  // Posts while no waiter lives: the next waiter finds them.
  void PendingEpoch() {
    for (int i = 0; i < kWaiters; ++i) KillWaiter(i);
    int posts = dice_.Between(1, 3);
    PosterRun run = Post("post", posts, false);
    CheckFound(run, 0, "before posts to nobody");
    for (size_t i = 0; i < run.countAfter.size(); ++i)
      if (run.countAfter[i] != static_cast<long>(i) + 1)
        violations_.Report("post count " + std::to_string(run.countAfter[i]) + " after post " +
                           std::to_string(i + 1) + " to nobody");
    StartWaiter(0);
    // Post-one: each post passes one wait. Auto-reset: one wait takes them all.
    long passes = kind_ == "POSTONE" ? posts : 1;
    std::map<int, long> asleep = AllAsleep();
    if (!asleep.count(0)) return;
    long claimed = ClaimedSince(waiters_[0], 1);
    figures_["releases"] += claimed;
    if (asleep[0] != passes + 1 || claimed != passes)
      violations_.Report("a waiter after " + std::to_string(posts) + " posts to nobody passed " +
                         std::to_string(claimed) + " waits and sleeps in wait " +
                         std::to_string(asleep[0]) + "; expected " + std::to_string(passes) +
                         " passes");
  }

  void Finish() {
    TouchFile(Path(stop_));
    std::map<int, long> asleep = AllAsleep(true);
    int k = static_cast<int>(asleep.size());
    if (k > 0) Post(kind_ == "PLAIN" ? "pulse" : "post", kind_ == "POSTONE" ? k : 1, false);
    std::vector<Waiter> all(waiters_);
    all.push_back(keeper_);
    for (const Waiter& w : all) {
      if (w.pid < 0) continue;
      Ending ending;
      if (!WaitEnded(w.pid, kReleaseMs, &ending)) {
        violations_.Report(w.ledger + " did not end within " + std::to_string(kReleaseMs) +
                           " ms of the stop and the last post; last line: " + LastLine(Path(w.ledger)));
        KillWorker(w.pid);
      } else if (!ending.exited || ending.code != 0) {
        violations_.Report(w.ledger + " " + ending.Describe() + " at the stop" + QuotedTail(Path(w.log)));
      }
    }
  }

 public:
  // Once every kind has ended: no thread forks while the semaphore layer is
  // asked, in this process, what is left.
  void CheckLeftovers() {
    for (const std::string& file : Leftovers({event_, pace_})) {
      ++figures_["leftovers"];
      violations_.Report("left in " + SemDirectory() + ": " + file);
    }
  }
  const Figures& figures() const { return figures_; }

 private:

  const RoundContext& context_;
  std::string kind_;
  std::string label_;
  Figures figures_;
  Violations violations_;
  Dice dice_;
  SemName event_;
  SemName pace_;
  std::string semDirectory_;
  std::string stop_;
  Waiter keeper_;
  std::vector<Waiter> waiters_;
  int started_ = 0;
  int posters_ = 0;
};

}  // namespace

Figures RunEventRound(const RoundContext& context) {
  const char* kinds[] = {"PLAIN", "AUTORESET", "POSTONE"};
  std::vector<std::unique_ptr<EventKind>> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(std::make_unique<EventKind>(context, kinds[i], context.seed + i));
  std::vector<std::thread> threads;
  for (auto& run : runs) threads.emplace_back([&run] { run->Run(); });
  for (std::thread& t : threads) t.join();
  Figures total;
  for (auto& run : runs) {
    run->CheckLeftovers();
    total.Add(run->figures());
  }
  total["rounds"] += 1;
  return total;
}

}  // namespace torvisk::soak
