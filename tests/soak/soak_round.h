// SPDX-License-Identifier: MIT
// What every round gets from the driver, and the rounds themselves.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "soak_figures.h"

namespace torvisk::soak {

struct RoundContext {
  std::string workDir;    // files of this run
  std::string scriptDir;  // the REXX worker scripts
  uint64_t seed = 0;
  int64_t milliseconds = 0;  // how long to keep killing
};

// Random numbers of one round.
class Dice {
 public:
  explicit Dice(uint64_t seed) : engine_(seed) {}
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }

 private:
  std::mt19937_64 engine_;
};

struct MutexRoundOptions {
  std::string label;
  int kind = 32;        // 32 or 16
  int workers = 8;
  int boundMs = 10000;  // every claim's bound
  int holdMs = 0;       // up to this long holding, beyond the append
  int pauseMs = 0;      // up to this long between claims
  double exitHoldingChance = 0.1;  // an incarnation that ends holding
  double holderKillChance = 0.6;   // a kill aimed at the holder
  bool handPids = false;  // a pid namespace: the ended holder's pid goes to the next worker
  // Every worker pid 1 of a pid namespace of its own: holders and waiters
  // of several namespaces at once, all with the same pid and tid.
  bool namespaceEach = false;
  int forkPercent = 0;    // holds in which the worker forks a child that ends at once
  double unlinkLockChance = 0;  // with each kill, the namespace's lock file removed
  // Once, halfway: the whole semaphore directory removed. The workers of
  // then go on with the semaphores they have open there, among themselves,
  // until the kills have ended them all; only then do new ones start.
  bool removeDirectory = false;
};

// 8 workers claim, append and release while the driver kills them.
Figures RunMutexRound(const RoundContext& context, const MutexRoundOptions& options);

// Processes that each hold more mutexes than the kernel's robust list can
// track, killed while others wait for those mutexes.
Figures RunManyMutexRound(const RoundContext& context);

// Waiters and posters of the three event kinds at once, killed at random.
Figures RunEventRound(const RoundContext& context);

}  // namespace torvisk::soak
