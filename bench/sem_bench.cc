// SPDX-License-Identifier: MIT
// Semaphore service costs beside the raw floors they are built on, printed
// as a table:
//   - uncontended request+release of a named 32-bit mutex, beside a raw
//     robust process-shared pthread mutex in shared memory;
//   - event ping-pong between two processes, beside a pipe ping-pong;
//   - 1, 4 and 16 processes claiming and releasing one mutex for a fixed
//     time, beside the raw mutex;
//   - the takeover of a mutex whose owner is killed while a waiter sleeps,
//     beside the raw mutex;
//   - create+close of a named event, alone (its chunk file made and
//     removed each time) and beside one kept open (the chunk stays),
//     beside a POSIX shared memory object made, sized, mapped and removed.
// Run: build-<name>/bench/sem_bench [scale [uncontended|pingpong|contended|takeover|create]]
// (scale multiplies the loop counts and the seconds of each contended run)
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsOf(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs: the machine is shared, and the least disturbed
// run is the one that shows the cost.
double BestSecondsOf(const std::function<void()>& work) {
  double best = SecondsOf(work);
  for (int i = 0; i < 2; ++i) best = std::min(best, SecondsOf(work));
  return best;
}

std::string Name(const char* tag) {
  return std::string("\\SEM32\\BENCH") + std::to_string(getpid()) + "\\" + tag;
}

// A robust, process-shared pthread mutex in an anonymous shared mapping.
struct RawShared {
  pthread_mutex_t mutex;
};

RawShared* MakeRawMutex() {
  void* p = mmap(nullptr, sizeof(RawShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) abort();
  auto* raw = static_cast<RawShared*>(p);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&raw->mutex, &a);
  return raw;
}

void Row(const char* what, double ours, double floor, const char* unit) {
  printf("%-44s %12.1f %12.1f %8.2fx  %s\n", what, ours, floor, ours / floor, unit);
}

void Uncontended(long n) {
  HMTX h = 0;
  if (DosCreateMutexSem(Name("u").c_str(), &h, DC_SEM_SHARED, 0) != NO_ERROR) abort();
  RawShared* raw = MakeRawMutex();
  double ours = BestSecondsOf([&] {
    for (long i = 0; i < n; ++i) {
      DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
      DosReleaseMutexSem(h);
    }
  });
  double floor = BestSecondsOf([&] {
    for (long i = 0; i < n; ++i) {
      pthread_mutex_lock(&raw->mutex);
      pthread_mutex_unlock(&raw->mutex);
    }
  });
  Row("uncontended mutex request+release", ours * 1e9 / n, floor * 1e9 / n, "ns/op");
  bench::TableRow("uncontended 32-bit mutex request+release",
                  "`DosRequestMutexSem`+`DosReleaseMutexSem` loop, C++, best of 3",
                  bench::Duration(ours / n),
                  "robust process-shared pthread mutex " + bench::Duration(floor / n),
                  bench::Ratio(ours, floor));
  DosCloseMutexSem(h);
  munmap(raw, sizeof(RawShared));
}

pid_t Fork(const std::function<void()>& child) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(0);
  }
  return pid;
}

void PingPong(long n) {
  HEV ping = 0, pong = 0;
  std::string pingName = Name("ping"), pongName = Name("pong");
  if (DosCreateEventSem(pingName.c_str(), &ping, DC_SEM_SHARED | DCE_POSTONE, 0) != NO_ERROR ||
      DosCreateEventSem(pongName.c_str(), &pong, DC_SEM_SHARED | DCE_POSTONE, 0) != NO_ERROR)
    abort();
  pid_t echo = Fork([&] {
    // A forked child's inherited handles are its parent's: it opens its own.
    HEV myPing = 0, myPong = 0;
    if (DosOpenEventSem(pingName.c_str(), &myPing) != NO_ERROR ||
        DosOpenEventSem(pongName.c_str(), &myPong) != NO_ERROR)
      _exit(1);
    for (long i = 0; i < n; ++i) {
      if (DosWaitEventSem(myPing, SEM_INDEFINITE_WAIT) != NO_ERROR) _exit(1);
      DosPostEventSem(myPong);
    }
    DosCloseEventSem(myPing);
    DosCloseEventSem(myPong);
  });
  double ours = SecondsOf([&] {
    for (long i = 0; i < n; ++i) {
      DosPostEventSem(ping);
      // Bounded: an echo that failed must not hang the run.
      if (DosWaitEventSem(pong, 10000) != NO_ERROR) abort();
    }
  });
  waitpid(echo, nullptr, 0);

  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) abort();
  pid_t pipeEcho = Fork([&] {
    char c;
    for (long i = 0; i < n; ++i) {
      if (read(there[0], &c, 1) != 1 || write(back[1], &c, 1) != 1) _exit(1);
    }
  });
  double floor = SecondsOf([&] {
    char c = 'x';
    for (long i = 0; i < n; ++i) {
      if (write(there[1], &c, 1) != 1 || read(back[0], &c, 1) != 1) abort();
    }
  });
  waitpid(pipeEcho, nullptr, 0);
  for (int fd : {there[0], there[1], back[0], back[1]}) close(fd);
  // Round trips per second: higher is better, so the ratio is floor/ours.
  printf("%-44s %12.0f %12.0f %8.2fx  round trips/s (ratio: pipe/event time)\n",
         "event ping-pong between two processes", n / ours, n / floor, ours / floor);
  bench::TableRow("event ping-pong between two processes, C++",
                  "`DosPostEventSem`/`DosWaitEventSem` round trips (post-one events), C++",
                  bench::Rate(n / ours, " round trips/s"),
                  "pipe ping-pong " + bench::Rate(n / floor, " round trips/s"),
                  bench::Ratio(ours, floor));
  DosCloseEventSem(ping);
  DosCloseEventSem(pong);
}

// Pairs per second while `processes` processes claim and release one
// mutex for `seconds`, each counting its own pairs between a common start
// and stop.
struct Race {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  long counts[64] = {};
};

double PairsPerSecond(int processes, double seconds,
                      const std::function<void(const std::atomic<bool>&, long*)>& body) {
  void* p = mmap(nullptr, sizeof(Race), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) abort();
  Race* race = new (p) Race;
  std::vector<pid_t> pids;
  for (int k = 0; k < processes && k < 64; ++k)
    pids.push_back(Fork([&, k] {
      race->ready.fetch_add(1);
      while (!race->go.load()) usleep(100);
      body(race->stop, &race->counts[k]);
    }));
  while (race->ready.load() < static_cast<int>(pids.size())) usleep(100);
  race->go.store(true);
  auto start = Clock::now();
  usleep(static_cast<useconds_t>(seconds * 1e6));
  race->stop.store(true);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  long total = 0;
  for (size_t k = 0; k < pids.size(); ++k) total += race->counts[k];
  munmap(p, sizeof(Race));
  return total / elapsed;
}

void Contended(int processes, double seconds) {
  HMTX h = 0;
  std::string name = Name("c");
  if (DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0) != NO_ERROR) abort();
  RawShared* raw = MakeRawMutex();
  double ours = PairsPerSecond(processes, seconds, [&](const std::atomic<bool>& stop, long* count) {
    HMTX mine = 0;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR) _exit(1);
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT);
      DosReleaseMutexSem(mine);
      ++n;
    }
    *count = n;
    DosCloseMutexSem(mine);
  });
  double floor = PairsPerSecond(processes, seconds, [&](const std::atomic<bool>& stop, long* count) {
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      pthread_mutex_lock(&raw->mutex);
      pthread_mutex_unlock(&raw->mutex);
      ++n;
    }
    *count = n;
  });
  std::string what = std::to_string(processes) + (processes == 1 ? " process" : " processes") +
                     " on one mutex";
  printf("%-44s %12.0f %12.0f %8.2fx  pairs/s (ratio: raw/ours rate)\n", what.c_str(), ours,
         floor, floor / ours);
  bench::TableRow(what,
                  "`DosRequestMutexSem`+`DosReleaseMutexSem` (the release under `SemMRelease`; "
                  "`SemMClaim` makes this request after an owner check, through "
                  "`DosRequestMutexSemUnlessOwned`) in "
                  "each process for " + bench::Format("%.0f", seconds) + " s, C++, all pairs counted",
                  bench::Rate(ours, " pairs/s"),
                  "robust process-shared pthread mutex " + bench::Rate(floor, " pairs/s"),
                  bench::Ratio(1 / ours, 1 / floor));
  DosCloseMutexSem(h);
  munmap(raw, sizeof(RawShared));
}

// How long a waiter takes to get a mutex whose owner process is killed
// while the waiter sleeps in its request: from the kill to the request's
// return (owner died), the median of `rounds`, beside the robust mutex,
// where the kernel itself hands over at the owner's exit.
double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double TakeoverSeconds(const std::function<void()>& ownerHolds,
                       const std::function<void()>& waiterGets) {
  int ready[2];
  if (pipe(ready) != 0) abort();
  pid_t owner = Fork([&] {
    ownerHolds();
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  });
  char c;
  if (read(ready[0], &c, 1) != 1) abort();
  close(ready[0]);
  close(ready[1]);
  std::atomic<int64_t> gotAt{0};
  std::thread waiter([&] {
    waiterGets();
    gotAt = Clock::now().time_since_epoch().count();
  });
  // Well asleep in the request by the time of the kill.
  usleep(50000);
  auto killedAt = Clock::now();
  kill(owner, SIGKILL);
  waiter.join();
  waitpid(owner, nullptr, 0);
  return std::chrono::duration<double>(Clock::time_point(Clock::duration(gotAt.load())) - killedAt)
      .count();
}

void Takeover(int rounds) {
  std::vector<double> ours, floor;
  for (int i = 0; i < rounds; ++i) {
    std::string name = Name(("t" + std::to_string(i)).c_str());
    HMTX h = 0;
    if (DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0) != NO_ERROR) abort();
    ours.push_back(TakeoverSeconds(
        [&] {
          HMTX mine = 0;
          if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR ||
              DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT) != NO_ERROR)
            _exit(1);
        },
        [&] {
          if (DosRequestMutexSem(h, 10000) != ERROR_SEM_OWNER_DIED) abort();
        }));
    DosReleaseMutexSem(h);
    DosCloseMutexSem(h);
    RawShared* raw = MakeRawMutex();
    floor.push_back(TakeoverSeconds([&] { pthread_mutex_lock(&raw->mutex); },
                                    [&] {
                                      if (pthread_mutex_lock(&raw->mutex) != EOWNERDEAD) abort();
                                      pthread_mutex_consistent(&raw->mutex);
                                    }));
    pthread_mutex_unlock(&raw->mutex);
    munmap(raw, sizeof(RawShared));
  }
  double o = MedianOf(ours), f = MedianOf(floor);
  Row("takeover after the owner's SIGKILL (median)", o * 1e6, f * 1e6, "us");
  bench::TableRow("takeover after a 32-bit mutex owner's SIGKILL",
                  "from `kill` to the sleeping waiter's `DosRequestMutexSem` returning 105, C++, "
                  "median of " + std::to_string(rounds),
                  bench::Duration(o), "robust process-shared pthread mutex " + bench::Duration(f),
                  bench::Ratio(o, f));
}

}  // namespace

// One named event made and closed, n times.
double CreateCloseSeconds(long n, const std::string& name) {
  return BestSecondsOf([&] {
    for (long i = 0; i < n; ++i) {
      HEV e = 0;
      if (DosCreateEventSem(name.c_str(), &e, DC_SEM_SHARED, 0) != NO_ERROR) abort();
      DosCloseEventSem(e);
    }
  });
}

void CreateClose(long n) {
  const std::string name = Name("c");
  double alone = CreateCloseSeconds(n, name);
  HEV kept = 0;
  if (DosCreateEventSem(Name("kept").c_str(), &kept, DC_SEM_SHARED, 0) != NO_ERROR) abort();
  double beside = CreateCloseSeconds(n, name);
  DosCloseEventSem(kept);
  const std::string shm = "/torvisk-bench-" + std::to_string(getpid());
  double floor = BestSecondsOf([&] {
    for (long i = 0; i < n; ++i) {
      int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ftruncate(fd, 4096) != 0) abort();
      void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) abort();
      munmap(p, 4096);
      close(fd);
      shm_unlink(shm.c_str());
    }
  });
  Row("named event create+close, alone", alone * 1e6 / n, floor * 1e6 / n, "us/op");
  Row("named event create+close, chunk kept", beside * 1e6 / n, floor * 1e6 / n, "us/op");
  bench::TableRow("named event create+close, its chunk made and removed each time",
                  "`DosCreateEventSem`+`DosCloseEventSem` of one name, nothing else open, C++, best of 3",
                  bench::Duration(alone / n),
                  "shm_open+ftruncate+mmap+munmap+close+shm_unlink " + bench::Duration(floor / n),
                  bench::Ratio(alone, floor));
  bench::TableRow("named event create+close, its chunk kept by another semaphore",
                  "the same with another event open", bench::Duration(beside / n),
                  "shm_open+ftruncate+mmap+munmap+close+shm_unlink " + bench::Duration(floor / n),
                  bench::Ratio(beside, floor));
}

int main(int argc, char** argv) {
  long scale = argc > 1 ? atol(argv[1]) : 1;
  if (scale < 1) scale = 1;
  std::string only = argc > 2 ? argv[2] : "";
  printf("%-44s %12s %12s %9s\n", "", "torvisk", "raw floor", "ratio");
  if (only.empty() || only == "uncontended") Uncontended(2000000 * scale);
  if (only.empty() || only == "pingpong") PingPong(100000 * scale);
  if (only.empty() || only == "contended")
    for (int processes : {1, 4, 16}) Contended(processes, static_cast<double>(scale));
  if (only.empty() || only == "takeover") Takeover(20 * static_cast<int>(scale));
  if (only.empty() || only == "create") CreateClose(2000 * scale);
  return 0;
}
