// Cluster semaphore costs on loopback etcd clusters started here (one
// member and three), beside the local semaphores and beside `etcdctl lock`
// as the reference client, printed as one table:
//   - uncontended claim+release of a mutex;
//   - event ping-pong between two parties (two processes' standing: each
//     its own session, lease and connections);
//   - `etcdctl lock NAME true`: a whole etcdctl run per pair, process start
//     included, as a command-line user of the lock recipe would pay.
// Run: build/bench/cluster_bench [iterations-scale]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "etcd_cluster.h"
#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_event.h"
#include "platform/sem/cluster/cluster_mutex.h"
#include "platform/sem/semaphores.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace torvisk::platform;
using namespace torvisk::platform::cluster;

double SecondsOf(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double BestSecondsOf(const std::function<void()>& work) {
  double best = SecondsOf(work);
  for (int i = 0; i < 2; ++i) best = std::min(best, SecondsOf(work));
  return best;
}

std::string Name(const char* kind, const char* tag) {
  return std::string(kind) + "BENCH" + std::to_string(getpid()) + "\\" + tag;
}

void Row(const char* what, const char* where, double seconds, int n) {
  printf("%-34s %-18s %12.3f us\n", what, where, seconds / n * 1e6);
}

ClusterConfig Config(const torvisk::test::EtcdCluster& etcd, const char* host) {
  ClusterConfig c;
  c.enabled = true;
  for (int i = 0; i < etcd.members(); ++i) c.etcd.endpoints.push_back(etcd.Endpoint(i));
  c.hostId = host;
  c.userName = "bench" + std::to_string(getpid());
  return c;
}

void LocalRows(int n) {
  HMTX m = 0;
  DosCreateMutexSem(Name("\\SEM32\\", "M").c_str(), &m, DC_SEM_SHARED, 0);
  Row("claim+release pair", "local", BestSecondsOf([&] {
        for (int i = 0; i < n * 100; ++i) {
          DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
          DosReleaseMutexSem(m);
        }
      }), n * 100);
  DosCloseMutexSem(m);
  HEV ping = 0, pong = 0;
  DosCreateEventSem(Name("\\SEM32\\", "PING").c_str(), &ping, DC_SEM_SHARED | DCE_POSTONE, 0);
  DosCreateEventSem(Name("\\SEM32\\", "PONG").c_str(), &pong, DC_SEM_SHARED | DCE_POSTONE, 0);
  int rounds = n * 20;
  Row("event ping-pong round", "local", BestSecondsOf([&] {
        std::thread other([&] {
          for (int i = 0; i < rounds; ++i) {
            DosWaitEventSem(ping, SEM_INDEFINITE_WAIT);
            DosPostEventSem(pong);
          }
        });
        for (int i = 0; i < rounds; ++i) {
          DosPostEventSem(ping);
          DosWaitEventSem(pong, SEM_INDEFINITE_WAIT);
        }
        other.join();
      }), rounds);
  DosCloseEventSem(ping);
  DosCloseEventSem(pong);
}

void ClusterRows(const torvisk::test::EtcdCluster& etcd, const char* where, int n) {
  ClusterSession a(Config(etcd, "bench-a")), b(Config(etcd, "bench-b"));
  std::string name = Name("\\SEM32\\CLUSTER\\", where);
  ClusterMutex m(a, SemKind::kMutex, name);
  if (m.Create(false) != NO_ERROR) {
    printf("%s: cannot create a mutex\n", where);
    return;
  }
  Row("claim+release pair", where, BestSecondsOf([&] {
        for (int i = 0; i < n; ++i) {
          m.Request(SEM_INDEFINITE_WAIT);
          m.Release();
        }
      }), n);
  ClusterEvent pingA(a, name + "PING"), pongA(a, name + "PONG");
  ClusterEvent pingB(b, name + "PING"), pongB(b, name + "PONG");
  pingA.Create(DCE_POSTONE, false);
  pongA.Create(DCE_POSTONE, false);
  pingB.Open();
  pongB.Open();
  int rounds = std::max(5, n / 4);
  Row("event ping-pong round", where, BestSecondsOf([&] {
        std::thread other([&] {
          for (int i = 0; i < rounds; ++i) {
            pingB.Wait(SEM_INDEFINITE_WAIT);
            pongB.Post();
          }
        });
        for (int i = 0; i < rounds; ++i) {
          pingA.Post();
          pongA.Wait(SEM_INDEFINITE_WAIT);
        }
        other.join();
      }), rounds);
  int runs = std::max(3, n / 10);
  std::string lock = "bench-lock-" + std::to_string(getpid());
  Row("etcdctl lock NAME true (reference)", where, BestSecondsOf([&] {
        for (int i = 0; i < runs; ++i) etcd.Etcdctl({"lock", lock, "true"});
      }), runs);
}

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? atoi(argv[1]) : 1;
  if (scale < 1) scale = 1;
  int n = 100 * scale;
  if (!torvisk::test::EtcdCluster::Available()) {
    printf("etcd is not installed: only local figures\n");
    LocalRows(n);
    return 0;
  }
  printf("%-34s %-18s %15s\n", "operation", "backend", "time per op");
  LocalRows(n);
  {
    torvisk::test::EtcdCluster one;
    if (one.ok()) ClusterRows(one, "etcd 1 member", n);
    else printf("%s\n", one.error().c_str());
  }
  {
    torvisk::test::EtcdCluster three(torvisk::test::EtcdOptions{3, false, false});
    if (three.ok()) ClusterRows(three, "etcd 3 members", n);
    else printf("%s\n", three.error().c_str());
  }
  printf("(etcd data on %s; loopback; best of three runs)\n",
         access("/dev/shm", W_OK) == 0 ? "tmpfs" : "disk");
  return 0;
}
