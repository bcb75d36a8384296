// SPDX-License-Identifier: MIT
#include "platform/stop_signal_watch.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace torvisk::platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof(kStopSignals) / sizeof(kStopSignals[0]);

std::atomic<uint64_t> g_stopSignals{0};
// The handlers found before ours, per stop signal; written under the mutex
// before our handler is installed, read by our handler.
struct sigaction g_previous[kStopSignalCount];
std::atomic<bool> g_installed[kStopSignalCount];

int IndexOf(int signo) {
  for (int i = 0; i < kStopSignalCount; ++i)
    if (kStopSignals[i] == signo) return i;
  return -1;
}

void CountingHandler(int signo, siginfo_t* info, void* context) {
  g_stopSignals.fetch_add(1, std::memory_order_relaxed);
  int i = IndexOf(signo);
  if (i < 0) return;
  const struct sigaction& prev = g_previous[i];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) prev.sa_sigaction(signo, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(signo);
  }
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == CountingHandler;
}

bool IsFunction(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

std::mutex& InstallMutex() {
  static auto* m = new std::mutex;  // outlives RestoreAtUnload below
  return *m;
}

int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Looking at the handlers costs three system calls; a blocking wait comes
// often under contention, a new host handler rarely.
constexpr int64_t kRecheckNs = 100 * 1000000;
std::atomic<int64_t> g_lastCheck{INT64_MIN / 2};

void EnsureInstalled() {
  int64_t now = MonotonicNs();
  if (now - g_lastCheck.load(std::memory_order_relaxed) < kRecheckNs) return;
  std::lock_guard<std::mutex> lock(InstallMutex());
  g_lastCheck.store(now, std::memory_order_relaxed);
  for (int i = 0; i < kStopSignalCount; ++i) {
    struct sigaction current;
    if (sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
    if (IsOurs(current)) continue;
    // One-shot handlers would be reinstated by a later restore: leave them.
    if (!IsFunction(current) || (current.sa_flags & SA_RESETHAND)) {
      g_installed[i].store(false);
      continue;
    }
    g_previous[i] = current;
    struct sigaction ours = current;
    ours.sa_flags |= SA_SIGINFO;
    ours.sa_sigaction = CountingHandler;
    if (sigaction(kStopSignals[i], &ours, nullptr) == 0) g_installed[i].store(true);
  }
}

// Puts the host's handlers back when the module goes away, so no handler
// points into unmapped code.
struct RestoreAtUnload {
  ~RestoreAtUnload() {
    std::lock_guard<std::mutex> lock(InstallMutex());
    for (int i = 0; i < kStopSignalCount; ++i) {
      if (!g_installed[i].load()) continue;
      struct sigaction current;
      if (sigaction(kStopSignals[i], nullptr, &current) == 0 && IsOurs(current))
        sigaction(kStopSignals[i], &g_previous[i], nullptr);
      g_installed[i].store(false);
    }
  }
} g_restoreAtUnload;

}  // namespace

StopSignalWatch::StopSignalWatch() {
  start_ = g_stopSignals.load(std::memory_order_relaxed);
  EnsureInstalled();
}

bool StopSignalWatch::stopRequested() const {
  return g_stopSignals.load(std::memory_order_relaxed) != start_;
}

}  // namespace torvisk::platform
