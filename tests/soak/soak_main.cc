// SPDX-License-Identifier: MIT
// The crash soak: regina workers on the built module, killed at random by
// this driver, in rounds for the 32-bit mutex, the events and the 16-bit
// semaphore, two of them inside a pid namespace where a killed holder's pid
// goes to the next worker, one with every worker pid 1 of a namespace of
// its own, one whose holders hold more mutexes than the kernel's robust
// list tracks, two where holders fork children that end while they hold,
// and one where the driver removes the lock file and the whole semaphore
// directory under the workers. Prints its figures last; exits 1 on any
// violation.
//
//   torvisk_soak [--seconds N] [--rounds a,b,...] [--keep]
//
// The pid-namespace rounds need root (else they are skipped with the
// reason); TORVISK_SOAK_PIDNS=0 leaves them out. The removing round needs
// a /dev/shm of the soak's own (root), so that it removes nobody else's
// semaphores; else it is skipped with the reason.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "private_shm.h"
#include "soak_figures.h"
#include "soak_files.h"
#include "soak_names.h"
#include "soak_pidns.h"
#include "soak_process.h"
#include "soak_round.h"

namespace torvisk::soak {

using test::EnterPrivateShm;
namespace {

struct RoundPlan {
  const char* label;
  int weight;  // share of the time
  bool pidNamespace;
};

// Whether the semaphore directory is the soak's alone.
bool g_privateShm = false;

const RoundPlan kRounds[] = {
    {"mutex32", 3, false},        {"pidns-mutex32", 2, true}, {"pidns-each-mutex32", 2, true},
    {"many-mutex32", 1, false},   {"events", 3, false},       {"sem16", 2, false},
    {"pidns-sem16", 2, true},     {"fork-mutex32", 1, false}, {"fork-sem16", 1, false},
    {"unlink-mutex32", 2, false},
};

MutexRoundOptions MutexOptions(const std::string& label) {
  MutexRoundOptions o;
  o.label = label;
  o.kind = label.find("sem16") != std::string::npos ? 16 : 32;
  if (label.rfind("pidns-each-", 0) == 0) {
    // Waiters often asleep in their claim when killed or timed out: each
    // of them has the holder's pid and tid, in another namespace.
    o.namespaceEach = true;
    o.boundMs = 3000;
    o.holdMs = 5;
    o.pauseMs = 2;
    o.holderKillChance = 0.3;
  } else if (label.rfind("pidns-", 0) == 0) {
    // Seldom a waiter at the holder's death, so the pid's next owner is
    // often the first to claim after it; holds long enough to be hit.
    o.handPids = true;
    o.boundMs = 3000;
    o.holdMs = 5;
    o.pauseMs = 25;
    o.holderKillChance = 0.8;
    o.exitHoldingChance = o.kind == 16 ? 0.25 : 0.1;
  } else {
    o.holdMs = 2;
    o.pauseMs = 2;
  }
  // Holders fork children that end while the parent holds.
  if (label.rfind("fork-", 0) == 0) o.forkPercent = 20;
  // The lock file goes now and then, the directory once, under the workers.
  if (label.rfind("unlink-", 0) == 0) {
    o.unlinkLockChance = 0.3;
    o.removeDirectory = true;
  }
  return o;
}

struct Arguments {
  double seconds = 30;
  std::set<std::string> rounds;
  bool keep = false;
  std::string inner, work, tag, scripts = TORVISK_SOAK_SCRIPT_DIR;
  int64_t innerMs = 0;
  uint64_t seed = 0;
};

bool ParseArguments(int argc, char** argv, Arguments* a) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--keep") {
      a->keep = true;
    } else if (arg == "--seconds" && value(&v)) {
      a->seconds = std::strtod(v.c_str(), nullptr);
    } else if (arg == "--rounds" && value(&v)) {
      std::istringstream in(v);
      for (std::string r; std::getline(in, r, ',');) a->rounds.insert(r);
    } else if (arg == "--inner" && value(&a->inner)) {
    } else if (arg == "--work" && value(&a->work)) {
    } else if (arg == "--tag" && value(&a->tag)) {
    } else if (arg == "--scripts" && value(&a->scripts)) {
    } else if (arg == "--ms" && value(&v)) {
      a->innerMs = std::strtoll(v.c_str(), nullptr, 10);
    } else if (arg == "--seed" && value(&v)) {
      a->seed = std::strtoull(v.c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--rounds a,b,...] [--keep]\n", argv[0]);
      return false;
    }
  }
  return true;
}

void PrintRound(const std::string& label, const Figures& f) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  std::printf("round %s: %s\n", label.c_str(), f.Serialise().c_str());
  std::fflush(stdout);
}

// As root, the soak runs over a /dev/shm of its own (a new mount namespace
// with a fresh tmpfs): the workers it freezes may hold the namespace lock,
// and nobody else's semaphores should wait on them.
void IsolateSemaphoreDirectory() {
  if (geteuid() != 0 || getenv("TORVISK_SOAK_SHARED_SHM") != nullptr) return;
  std::string why;
  if (!EnterPrivateShm(&why)) {
    std::printf("soak: /dev/shm shared with the rest of the machine (%s)\n", why.c_str());
    return;
  }
  std::printf("soak: /dev/shm of its own\n");
  g_privateShm = true;
}

int Main(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, &args)) return 2;
  if (args.inner.empty()) IsolateSemaphoreDirectory();
  PrepareWorkerEnvironment();

  if (!args.inner.empty()) {
    SetNameTag(args.tag);
    RoundContext context{args.work, args.scripts, args.seed, args.innerMs};
    return RunInnerRound(context, MutexOptions(args.inner));
  }

  std::string work = MakeWorkDirectory();
  if (work.empty()) {
    std::perror("soak: work directory");
    return 2;
  }
  const char* pidnsSwitch = getenv("TORVISK_SOAK_PIDNS");
  bool pidns = pidnsSwitch == nullptr || std::strcmp(pidnsSwitch, "0") != 0;
  std::string pidnsReason =
      pidns ? PidNamespaceUnavailable() : "pid-namespace rounds are off (TORVISK_SOAK_PIDNS=0)";

  std::vector<const RoundPlan*> plan;
  int weights = 0;
  for (const RoundPlan& r : kRounds) {
    if (!args.rounds.empty() && !args.rounds.count(r.label)) continue;
    if (r.pidNamespace && !pidnsReason.empty()) {
      std::printf("round %s: SKIPPED: %s\n", r.label, pidnsReason.c_str());
      continue;
    }
    if (MutexOptions(r.label).removeDirectory && !g_privateShm) {
      std::printf("round %s: SKIPPED: removes the semaphore directory, so it needs a /dev/shm of "
                  "its own (root, not TORVISK_SOAK_SHARED_SHM)\n", r.label);
      continue;
    }
    plan.push_back(&r);
    weights += r.weight;
  }
  uint64_t seed = std::random_device{}();
  if (const char* s = getenv("TORVISK_SOAK_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("soak: %.0f s, seed %llu, work directory %s\n", args.seconds,
              static_cast<unsigned long long>(seed), work.c_str());
  std::fflush(stdout);

  Figures total;
  for (const RoundPlan* r : plan) {
    RoundContext context{work, args.scripts, seed++,
                         static_cast<int64_t>(args.seconds * 1000 * r->weight / weights)};
    Figures f;
    if (std::strcmp(r->label, "events") == 0) {
      f = RunEventRound(context);
    } else if (std::strcmp(r->label, "many-mutex32") == 0) {
      f = RunManyMutexRound(context);
    } else if (r->pidNamespace && !MutexOptions(r->label).namespaceEach) {
      std::string reason;
      f = RunInPidNamespace(context, MutexOptions(r->label), &reason);
      if (f.counts.count("skipped")) {
        std::printf("round %s: SKIPPED: %s\n", r->label, reason.c_str());
        continue;
      }
    } else {
      f = RunMutexRound(context, MutexOptions(r->label));
    }
    PrintRound(r->label, f);
    total.Add(f);
  }

  bool failed = total["violations"] != 0;
  if (failed || args.keep) std::printf("soak: files kept in %s\n", work.c_str());
  else RemoveWorkDirectory(work);
  std::printf("soak: %s\n", failed ? "FAILED" : "passed");
  for (int i = 0; kHeadlineFigures[i]; ++i)
    std::printf("%s %llu\n", kHeadlineFigures[i],
                static_cast<unsigned long long>(total[kHeadlineFigures[i]]));
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace torvisk::soak

int main(int argc, char** argv) { return torvisk::soak::Main(argc, argv); }
