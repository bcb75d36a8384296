// Semaphore service costs beside the raw floors they are built on, printed
// as a table:
//   - uncontended request+release of a named 32-bit mutex, beside a raw
//     robust process-shared pthread mutex in shared memory;
//   - event ping-pong between two processes, beside a pipe ping-pong;
//   - four processes contending for one mutex, beside the raw mutex.
// Run: build-<name>/bench/sem_bench [iterations-scale [uncontended|pingpong|contended]]
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
    for (long i = 0; i < n; ++i) {
      DosWaitEventSem(ping, SEM_INDEFINITE_WAIT);
      DosPostEventSem(pong);
    }
  });
  double ours = SecondsOf([&] {
    for (long i = 0; i < n; ++i) {
      DosPostEventSem(ping);
      DosWaitEventSem(pong, SEM_INDEFINITE_WAIT);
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
  DosCloseEventSem(ping);
  DosCloseEventSem(pong);
}

void Contended(long n, int processes) {
  HMTX h = 0;
  std::string name = Name("c");
  if (DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0) != NO_ERROR) abort();
  RawShared* raw = MakeRawMutex();
  auto run = [&](const std::function<void()>& body) {
    return SecondsOf([&] {
      std::vector<pid_t> pids;
      for (int p = 0; p < processes; ++p) pids.push_back(Fork(body));
      for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    });
  };
  double ours = run([&] {
    HMTX mine = 0;
    if (DosOpenMutexSem(name.c_str(), &mine) != NO_ERROR) _exit(1);
    for (long i = 0; i < n; ++i) {
      DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT);
      DosReleaseMutexSem(mine);
    }
  });
  double floor = run([&] {
    for (long i = 0; i < n; ++i) {
      pthread_mutex_lock(&raw->mutex);
      pthread_mutex_unlock(&raw->mutex);
    }
  });
  long total = n * processes;
  printf("%-44s %12.0f %12.0f %8.2fx  claims/s (ratio: raw/ours rate)\n",
         "4 processes contending for one mutex", total / ours, total / floor, ours / floor);
  DosCloseMutexSem(h);
  munmap(raw, sizeof(RawShared));
}

}  // namespace

int main(int argc, char** argv) {
  long scale = argc > 1 ? atol(argv[1]) : 1;
  if (scale < 1) scale = 1;
  std::string only = argc > 2 ? argv[2] : "";
  printf("%-44s %12s %12s %9s\n", "", "torvisk", "raw floor", "ratio");
  if (only.empty() || only == "uncontended") Uncontended(2000000 * scale);
  if (only.empty() || only == "pingpong") PingPong(100000 * scale);
  if (only.empty() || only == "contended") Contended(500000 * scale, 4);
  return 0;
}
