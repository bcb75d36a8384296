// SPDX-License-Identifier: MIT
#include "platform/sem/sem_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/unique_fd.h"

namespace torvisk::platform {

namespace {

// getpid and gettid are system calls; the ids are asked on every request,
// so they are kept, and forgotten in a forked child.
std::atomic<uint32_t> g_pid{0};
thread_local uint32_t t_tid = 0;
std::atomic<uint64_t> g_incarnation{0};

// The parts' routines for a forked child. Plain static data, filled by
// other files' static constructors in whatever order they run.
constexpr int kMaxForkParts = 16;
void (*g_forkParts[kMaxForkParts])();
std::atomic<int> g_forkPartCount{0};

// Runs in the child on the thread that forked, its only thread.
void ForgetParentInChild() {
  g_pid.store(0);
  t_tid = 0;
  g_incarnation.store(0);
  int parts = g_forkPartCount.load();
  for (int i = 0; i < parts && i < kMaxForkParts; ++i) g_forkParts[i]();
}

struct ForkHook {
  ForkHook() { pthread_atfork(nullptr, nullptr, ForgetParentInChild); }
} g_forkHook;

}  // namespace

uint32_t SemCurrentPid() {
  uint32_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<uint32_t>(getpid());
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

void SemOnForkedChild(void (*forget)()) {
  int i = g_forkPartCount.fetch_add(1);
  if (i < kMaxForkParts) g_forkParts[i] = forget;
}

bool SemNoticeFork() {
  uint32_t kept = g_pid.load(std::memory_order_relaxed);
  uint32_t now = static_cast<uint32_t>(getpid());
  if (kept == 0) g_pid.store(now, std::memory_order_relaxed);
  if (kept == 0 || kept == now) return false;
  ForgetParentInChild();
  return true;
}

uint32_t SemCurrentTid() {
  uint32_t tid = t_tid;
  if (tid == 0) t_tid = tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}

uint64_t SemIncarnation() {
  uint64_t token = g_incarnation.load(std::memory_order_relaxed);
  if (token != 0) return token;
  // Even, and never one of the few small values a lock word reserves: a
  // mutex's lock word holds it with its low bit as a flag.
  while (token < kSemMinIncarnation) {
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
      // No entropy source: the pid, the time and an address still differ
      // between incarnations.
      timespec t;
      clock_gettime(CLOCK_REALTIME, &t);
      token = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(t.tv_nsec) ^
              (static_cast<uint64_t>(t.tv_sec) << 20) ^ reinterpret_cast<uintptr_t>(&t);
    }
    token &= ~uint64_t{1};
  }
  uint64_t expected = 0;
  if (!g_incarnation.compare_exchange_strong(expected, token)) token = expected;
  return token;
}

bool SemMayRunOnSeveralCpus() {
  static const bool several = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) > 1;
  }();
  return several;
}

uint64_t SemProcessStartTime(uint32_t pid) {
  if (pid == 0) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buffer[1024];
  ssize_t n = read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  // The command name may hold anything; the fields follow its last ')'.
  char* p = strrchr(buffer, ')');
  if (!p || p[1] != ' ') return 0;
  p += 2;
  char state = *p;
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  // state is field 3; starttime is field 22.
  for (int field = 3; field < 22; ++field) {
    p = strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return strtoull(p, nullptr, 10);
}

}  // namespace torvisk::platform
