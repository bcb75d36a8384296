// SPDX-License-Identifier: MIT
// Cluster semaphore costs on loopback etcd clusters started here (one
// member and three), beside the local semaphores and beside `etcdctl lock`
// as the reference client, printed as one table:
//   - uncontended claim+release of a mutex;
//   - event ping-pong between two parties (two processes' standing: each
//     its own session, lease and connections);
//   - `etcdctl lock NAME true`: a whole etcdctl run per pair, process start
//     included, as a command-line user of the lock recipe would pay;
//   - one etcd transaction round trip from the same process, the floor of
//     any pair (a pair costs two), with the leader and with a follower as
//     the only member the client knows;
//   - hand-over: the median time from the holder's release to the waiter
//     (another session) holding the mutex: the waiter owns it from the
//     release's revision, seen in its watch, so this is one release
//     transaction after the holder's 30 ms pause, beside one transaction
//     round trip after the same pause;
//   - the same pair and hand-over as scripts call them: SemMClaim and
//     SemMRelease in regina processes, beside the transaction round trip
//     measured from this process between the script's runs.
// Data on /dev/shm when it is writable (as make bench arranges), so the
// figures are etcd's and the gateway's, not the disk's.
// Run: build/bench/cluster_bench [iterations-scale]
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bench_table.h"
#include "child_process.h"
#include "etcd_cluster.h"
#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_event.h"
#include "platform/sem/cluster/cluster_mutex.h"
#include "platform/sem/semaphores.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace torvisk::platform;
using namespace torvisk::platform::cluster::internal;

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

struct Figures {
  double pair = 0;      // claim+release, seconds per pair
  double pingPong = 0;  // seconds per round
  double etcdctl = 0;   // seconds per `etcdctl lock NAME true`
  double txn = 0;       // one transaction round trip
  double handOver = 0;  // median, release to the next owner holding
  double idleTxn = 0;   // median, one transaction after the hand-over's pause
  double rexxPair = 0;      // from regina: seconds per SemMClaim+SemMRelease
  double rexxHandOver = 0;  // from regina: median, between two regina processes
  double rexxTxn = 0;       // the transaction round trip around the regina runs
};

// One member first (and only): the pair and one transaction through it,
// in C++ and from regina.
struct MemberFigures {
  double pair = 0;
  double txn = 0;
  double rexxPair = 0;
  double rexxTxn = 0;
};

ClusterConfig Config(const torvisk::test::EtcdCluster& etcd, const char* host, int only = -1) {
  ClusterConfig c;
  c.enabled = true;
  for (int i = 0; i < etcd.members(); ++i)
    if (only < 0 || i == only) c.etcd.endpoints.push_back(etcd.Endpoint(i));
  c.hostId = host;
  c.userName = "bench" + std::to_string(getpid());
  return c;
}

Figures LocalFigures(int n) {
  Figures f;
  HMTX m = 0;
  DosCreateMutexSem(Name("\\SEM32\\", "M").c_str(), &m, DC_SEM_SHARED, 0);
  int pairs = n * 100;
  f.pair = BestSecondsOf([&] {
             for (int i = 0; i < pairs; ++i) {
               DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
               DosReleaseMutexSem(m);
             }
           }) / pairs;
  DosCloseMutexSem(m);
  HEV ping = 0, pong = 0;
  DosCreateEventSem(Name("\\SEM32\\", "PING").c_str(), &ping, DC_SEM_SHARED | DCE_POSTONE, 0);
  DosCreateEventSem(Name("\\SEM32\\", "PONG").c_str(), &pong, DC_SEM_SHARED | DCE_POSTONE, 0);
  int rounds = n * 20;
  f.pingPong = BestSecondsOf([&] {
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
               }) / rounds;
  DosCloseEventSem(ping);
  DosCloseEventSem(pong);
  return f;
}

// A write transaction as small as a pair's: one compare, one put (a
// read-only one is served without a consensus round and is no floor).
double TxnSeconds(ClusterSession& session, const std::string& key, int n) {
  Json txn = Txn({Compare(key, "VERSION", "GREATER", -1)}, {PutOp(key, "x")}, {PutOp(key, "x")});
  return SecondsOf([&] {
           for (int i = 0; i < n; ++i) {
             Json reply;
             session.client().CallOnce("/v3/kv/txn", txn, &reply);
           }
         }) / n;
}

std::string TxnKey() { return "/torvisk/bench-txn-" + std::to_string(getpid()); }

// The pair and the transaction in turns, five batches each, the best
// batch of each: a machine whose load changes during the run moves both.
void PairAndTxnSeconds(ClusterMutex& m, ClusterSession& session, int n, double* pair, double* txn) {
  *pair = *txn = 0;
  int batch = std::max(10, n / 5);
  for (int r = 0; r < 5; ++r) {
    double p = SecondsOf([&] {
                 for (int i = 0; i < batch; ++i) {
                   m.Request(SEM_INDEFINITE_WAIT);
                   m.Release();
                 }
               }) / batch;
    double t = TxnSeconds(session, TxnKey(), batch);
    *pair = r == 0 ? p : std::min(*pair, p);
    *txn = r == 0 ? t : std::min(*txn, t);
  }
}

// The holder releases once the waiter (another session) is queued; the
// time from the release to the waiter holding, median of the rounds. Each
// round also times one transaction of the holder's session after the same
// pause (*idleTxn, the median).
double HandOverSeconds(ClusterMutex& holder, ClusterMutex& waiter, ClusterSession& session, int rounds,
                       double* idleTxn) {
  std::vector<double> times, idle;
  for (int r = 0; r < rounds; ++r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    idle.push_back(TxnSeconds(session, TxnKey(), 1));
    holder.Request(SEM_INDEFINITE_WAIT);
    Clock::time_point released;
    std::mutex lock;
    std::condition_variable cv;
    bool got = false;
    Clock::time_point gotAt;
    // A 32-bit mutex is the thread's: the waiter's thread releases it.
    std::thread other([&] {
      waiter.Request(SEM_INDEFINITE_WAIT);
      Clock::time_point at = Clock::now();
      waiter.Release();
      std::lock_guard<std::mutex> l(lock);
      gotAt = at;
      got = true;
      cv.notify_all();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // queued, its watch standing
    released = Clock::now();
    holder.Release();
    {
      std::unique_lock<std::mutex> l(lock);
      cv.wait(l, [&] { return got; });
    }
    other.join();
    times.push_back(std::chrono::duration<double>(gotAt - released).count());
  }
  std::sort(times.begin(), times.end());
  std::sort(idle.begin(), idle.end());
  *idleTxn = idle[idle.size() / 2];
  return times[times.size() / 2];
}

// --- the same from REXX -------------------------------------------------

const char* kLoad = "call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n";

// A script file of the run, removed with it.
class Script {
 public:
  explicit Script(const std::string& text) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvbench-cluster-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0) return;
    path_ = path.data();
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    if (written != static_cast<ssize_t>(text.size())) path_.clear();
  }
  ~Script() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// regina with the cluster's endpoints in its environment (only one
// member's when `only` names it).
torvisk::test::ChildProcess Regina(const torvisk::test::EtcdCluster& etcd, const char* host,
                                   const std::string& script, const std::vector<std::string>& args,
                                   int only = -1) {
  std::string endpoints;
  for (int i = 0; i < etcd.members(); ++i)
    if (only < 0 || i == only) endpoints += (endpoints.empty() ? "" : ",") + etcd.Endpoint(i);
  std::vector<std::string> argv = {"env", "TORVISK_CLUSTER=" + endpoints,
                                   std::string("TORVISK_CLUSTER_HOST=") + host,
                                   TORVISK_BENCH_REGINA, script};
  argv.insert(argv.end(), args.begin(), args.end());
  return torvisk::test::ChildProcess::SpawnCommand(argv);
}

double Value(const std::string& line, const char* word) {
  std::string prefix = std::string(word) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return -1;
  return strtod(line.c_str() + prefix.size(), nullptr);
}

// Seconds per pair, the best of the script's runs (each `time('E')` over
// n pairs), and the best transaction batch of this process between the
// runs (local events pace them); false when the script failed.
bool RexxPairSeconds(const torvisk::test::EtcdCluster& etcd, ClusterSession& session,
                     const std::string& name, int n, double* pair, double* txn, int only = -1) {
  *pair = *txn = 0;
  const int runs = 5;
  Script script(std::string("/* */\nparse arg n runs name go ran\n") + kLoad +
                "m = SemMCreate(name); g = SemECreate(go); d = SemECreate(ran)\n"
                "call SemMClaim m, 60000; call SemMRelease m\n"  // the lease and a connection
                "do r = 1 to runs\n"
                "  if SemEWait(g, 60000) <> 'CLAIMED' then exit 1; call SemEReset g\n"
                "  call time 'R'\n"
                "  do i = 1 to n; call SemMClaim m; call SemMRelease m; end\n"
                "  say 'run' time('E') / n\n"
                "  call SemEPost d\n"
                "end\n"
                "call SemMClose m\nsay 'end'\n");
  if (script.path().empty()) return false;
  std::string go = "\\SEM32\\CLUSTERBENCH" + std::to_string(getpid()) + name.substr(name.size() - 3) + "G";
  std::string ran = go + "R";
  HEV goEvent = 0, ranEvent = 0;
  if (DosCreateEventSem(go.c_str(), &goEvent, DC_SEM_SHARED, 0) != NO_ERROR) return false;
  if (DosCreateEventSem(ran.c_str(), &ranEvent, DC_SEM_SHARED, 0) != NO_ERROR) {
    DosCloseEventSem(goEvent);
    return false;
  }
  torvisk::test::ChildProcess child =
      Regina(etcd, "bench-r", script.path(), {std::to_string(n), std::to_string(runs), name, go, ran}, only);
  bool ok = true;
  for (int r = 0; r < runs && ok; ++r) {
    DosPostEventSem(goEvent);
    ok = DosWaitEventSem(ranEvent, 120000) == NO_ERROR;
    uint32_t posts = 0;
    DosResetEventSem(ranEvent, &posts);
    double t = TxnSeconds(session, TxnKey(), n);
    *txn = r == 0 ? t : std::min(*txn, t);
  }
  std::string line;
  while (ok && child.ReadLine(&line, 60000)) {
    double v = Value(line, "run");
    if (v > 0) *pair = *pair > 0 ? std::min(*pair, v) : v;
    if (line == "end") break;
    if (v < 0) printf("regina pair: %s\n", line.c_str());
  }
  if (!ok) child.Kill(SIGKILL);
  ok = child.WaitExit() == 0 && ok && *pair > 0;
  DosCloseEventSem(goEvent);
  DosCloseEventSem(ranEvent);
  return ok;
}

// The median of `rounds` hand-overs between two regina processes: the
// holder claims, lets the other queue behind it (30 ms), notes the time
// and releases; the other notes the time its claim returned. Local events
// pace the rounds. Times are the system clock of both processes, as
// seconds of the day with microseconds (`time('L')`). 0 when it failed.
double RexxHandOverSeconds(const torvisk::test::EtcdCluster& etcd, const std::string& name,
                           const std::string& tag, int rounds) {
  const std::string clock =
      "now: procedure\n  parse value time('L') with h ':' m ':' s\n  return h * 3600 + m * 60 + s\n";
  // Every wait is bounded: a side that fails ends, and so does the other.
  Script holder(std::string("/* */\nparse arg n name held done\n") + kLoad +
                "m = SemMCreate(name); h = SemECreate(held); d = SemECreate(done)\n"
                "z = SemECreate(held'Z')\n"
                "say 'ready'\n"
                "if SemEWait(d, 60000) <> 'CLAIMED' then exit 1; call SemEReset d\n"  // the other is there
                "do r = 1 to n\n"
                "  if SemMClaim(m, 60000) <> 'CLAIMED' then exit 1\n"
                "  call SemEPost h\n"
                "  call SemEWait z, 30\n"  // the other queues meanwhile
                "  t = now(); call SemMRelease m\n"
                "  say 'released' t\n"
                "  if SemEWait(d, 60000) <> 'CLAIMED' then exit 1; call SemEReset d\n"
                "end\n"
                "call SemMClose m\nsay 'end'\nexit\n" + clock);
  Script waiter(std::string("/* */\nparse arg n name held done\n") + kLoad +
                "m = SemMCreate(name); h = SemECreate(held); d = SemECreate(done)\n"
                "call SemMClaim m, 60000; call SemMRelease m\n"  // the lease and a connection
                "call SemEPost d\n"
                "do r = 1 to n\n"
                "  if SemEWait(h, 60000) <> 'CLAIMED' then exit 1; call SemEReset h\n"
                "  if SemMClaim(m, 60000) <> 'CLAIMED' then exit 1\n"
                "  t = now(); call SemMRelease m\n"
                "  say 'got' t\n"
                "  call SemEPost d\n"
                "end\n"
                "call SemMClose m\nsay 'end'\nexit\n" + clock);
  if (holder.path().empty() || waiter.path().empty()) return 0;
  std::string held = "\\SEM32\\CLUSTERBENCH" + std::to_string(getpid()) + tag + "H";
  std::string done = "\\SEM32\\CLUSTERBENCH" + std::to_string(getpid()) + tag + "D";
  std::vector<std::string> args = {std::to_string(rounds), name, held, done};
  torvisk::test::ChildProcess a = Regina(etcd, "bench-h", holder.path(), args);
  std::string line;
  if (!a.ReadLine(&line, 60000) || line != "ready") {
    printf("regina hand-over: the holder said '%s'\n", line.c_str());
    return 0;
  }
  torvisk::test::ChildProcess b = Regina(etcd, "bench-w", waiter.path(), args);
  std::vector<double> released, got;
  while (a.ReadLine(&line, 120000)) {
    double v = Value(line, "released");
    if (v > 0) released.push_back(v);
    if (line == "end") break;
    if (v < 0) printf("regina hand-over (holder): %s\n", line.c_str());
  }
  while (b.ReadLine(&line, 60000)) {
    double v = Value(line, "got");
    if (v > 0) got.push_back(v);
    if (line == "end") break;
    if (v < 0) printf("regina hand-over (waiter): %s\n", line.c_str());
  }
  if (a.WaitExit() != 0 || b.WaitExit() != 0 || released.size() != got.size() || got.empty()) return 0;
  std::vector<double> times;
  for (size_t i = 0; i < got.size(); ++i) times.push_back(got[i] - released[i]);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void RexxFigures(const torvisk::test::EtcdCluster& etcd, ClusterSession& session, int n, Figures* f) {
  std::string tag = std::string("R") + (etcd.members() == 1 ? "1" : "3");
  if (!RexxPairSeconds(etcd, session, Name("\\SEM32\\CLUSTER\\", (tag + "P").c_str()), std::max(20, n / 2),
                       &f->rexxPair, &f->rexxTxn))
    f->rexxPair = 0;
  f->rexxHandOver = RexxHandOverSeconds(etcd, Name("\\SEM32\\CLUSTER\\", (tag + "H").c_str()), tag,
                                        std::max(21, n / 5));
}

bool MemberFirst(const torvisk::test::EtcdCluster& etcd, int member, int n, MemberFigures* f) {
  ClusterSession a(Config(etcd, "bench-m", member));
  std::string name = Name("\\SEM32\\CLUSTER\\", ("M" + std::to_string(member)).c_str());
  ClusterMutex m(a, SemKind::kMutex, name);
  if (m.Create(false) != NO_ERROR) return false;
  PairAndTxnSeconds(m, a, n, &f->pair, &f->txn);
  std::string rexxName = Name("\\SEM32\\CLUSTER\\", ("RM" + std::to_string(member)).c_str());
  if (!RexxPairSeconds(etcd, a, rexxName, std::max(20, n / 2), &f->rexxPair, &f->rexxTxn, member))
    f->rexxPair = 0;
  return true;
}

bool ClusterFigures(const torvisk::test::EtcdCluster& etcd, const char* where, int n, Figures* f) {
  ClusterSession a(Config(etcd, "bench-a")), b(Config(etcd, "bench-b"));
  std::string name = Name("\\SEM32\\CLUSTER\\", where);
  ClusterMutex m(a, SemKind::kMutex, name);
  if (m.Create(false) != NO_ERROR) {
    printf("%s: cannot create a mutex\n", where);
    return false;
  }
  PairAndTxnSeconds(m, a, n, &f->pair, &f->txn);
  {
    ClusterMutex mb(b, SemKind::kMutex, name);
    if (mb.Open() == NO_ERROR) f->handOver = HandOverSeconds(m, mb, a, std::max(9, n / 10), &f->idleTxn);
  }
  ClusterEvent pingA(a, name + "PING"), pongA(a, name + "PONG");
  ClusterEvent pingB(b, name + "PING"), pongB(b, name + "PONG");
  pingA.Create(DCE_POSTONE, false);
  pongA.Create(DCE_POSTONE, false);
  pingB.Open();
  pongB.Open();
  int rounds = std::max(5, n / 4);
  f->pingPong = BestSecondsOf([&] {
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
                }) / rounds;
  RexxFigures(etcd, a, n, f);
  int runs = std::max(3, n / 10);
  std::string lock = "bench-lock-" + std::to_string(getpid());
  f->etcdctl = BestSecondsOf([&] {
                 for (int i = 0; i < runs; ++i) etcd.Etcdctl({"lock", lock, "true"});
               }) / runs;
  return true;
}

void Rows(const char* where, const Figures& cluster, const Figures& local) {
  using bench::Duration;
  using bench::Ratio;
  using bench::TableRow;
  std::string at = std::string(" (") + where + ", loopback)";
  TableRow("cluster mutex claim+release" + at, "uncontended pair: two etcd transactions",
           Duration(cluster.pair), "`etcdctl lock NAME true` " + Duration(cluster.etcdctl),
           Ratio(cluster.pair, cluster.etcdctl));
  TableRow("cluster mutex claim+release" + at, "the same pair, beside a local named mutex",
           Duration(cluster.pair), "local " + Duration(local.pair), Ratio(cluster.pair, local.pair));
  TableRow("cluster event ping-pong" + at, "round trip between two sessions (post-one events)",
           Duration(cluster.pingPong), "local " + Duration(local.pingPong),
           Ratio(cluster.pingPong, local.pingPong));
  TableRow("cluster mutex claim+release" + at,
           "the pair beside one transaction round trip, C++, best of 5 batches each, in turns",
           Duration(cluster.pair), "txn " + Duration(cluster.txn), Ratio(cluster.pair, cluster.txn));
  TableRow("cluster mutex hand-over" + at,
           "release to the next owner holding (the release's revision seen in the waiter's watch), median",
           Duration(cluster.handOver), "txn " + Duration(cluster.txn),
           Ratio(cluster.handOver, cluster.txn));
  TableRow("cluster mutex hand-over" + at,
           "the same beside one transaction round trip after the same 30 ms pause, median",
           Duration(cluster.handOver), "txn after 30 ms " + Duration(cluster.idleTxn),
           Ratio(cluster.handOver, cluster.idleTxn));
  if (cluster.rexxPair > 0)
    TableRow("`SemMClaim`+`SemMRelease` of a cluster mutex" + at,
             "REXX loop in regina, `time('E')`, best of 5 runs; txn: one transaction round trip "
             "from the bench process, best of 5 batches, one after each run",
             Duration(cluster.rexxPair), "txn " + Duration(cluster.rexxTxn),
             Ratio(cluster.rexxPair, cluster.rexxTxn));
  if (cluster.rexxHandOver > 0)
    TableRow("cluster mutex hand-over between two regina processes" + at,
             "from the holder's `SemMRelease` call to the waiter's `SemMClaim` returning, "
             "`time('L')` in both, median",
             Duration(cluster.rexxHandOver), "txn " + Duration(cluster.rexxTxn),
             Ratio(cluster.rexxHandOver, cluster.rexxTxn));
  if (cluster.rexxHandOver > 0 && cluster.idleTxn > 0)
    TableRow("cluster mutex hand-over between two regina processes" + at,
             "the same beside one transaction round trip after a 30 ms pause (the C++ rows' figure)",
             Duration(cluster.rexxHandOver), "txn after 30 ms " + Duration(cluster.idleTxn),
             Ratio(cluster.rexxHandOver, cluster.idleTxn));
}

void MemberRow(const char* which, const MemberFigures& f) {
  using bench::Duration;
  using bench::Ratio;
  using bench::TableRow;
  TableRow(std::string("cluster mutex claim+release (etcd 3 members, ") + which + " only)",
           "the pair beside one transaction round trip through the same member, C++, best of 5 "
           "batches each, in turns",
           Duration(f.pair), "txn " + Duration(f.txn), Ratio(f.pair, f.txn));
  if (f.rexxPair > 0)
    TableRow(std::string("`SemMClaim`+`SemMRelease` of a cluster mutex (etcd 3 members, ") + which + " only)",
             "REXX loop in regina, `time('E')`, best of 5 runs; txn: one transaction round trip "
             "through the same member from the bench process, best of 5 batches, one after each run",
             Duration(f.rexxPair), "txn " + Duration(f.rexxTxn), Ratio(f.rexxPair, f.rexxTxn));
}

}  // namespace

int main(int argc, char** argv) {
  // The module and the package from this build, unless make bench said.
  setenv("REGINA_ADDON_DIR", TORVISK_BENCH_BUILD_DIR, 0);
  std::string ld = TORVISK_BENCH_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
  int scale = argc > 1 ? atoi(argv[1]) : 1;
  if (scale < 1) scale = 1;
  int n = 100 * scale;
  if (!torvisk::test::EtcdCluster::Available()) {
    printf("etcd is not installed: no cluster figures\n");
    return 0;
  }
  Figures local = LocalFigures(n);
  {
    torvisk::test::EtcdCluster one;
    Figures f;
    if (!one.ok()) printf("%s\n", one.error().c_str());
    else if (ClusterFigures(one, "etcd 1 member", n, &f)) Rows("etcd 1 member", f, local);
  }
  {
    torvisk::test::EtcdCluster three(torvisk::test::EtcdOptions{3, false, false});
    Figures f;
    if (!three.ok()) {
      printf("%s\n", three.error().c_str());
    } else {
      if (ClusterFigures(three, "etcd 3 members", n, &f)) Rows("etcd 3 members", f, local);
      int leader = three.Leader();
      MemberFigures mf;
      if (leader >= 0 && MemberFirst(three, leader, n, &mf)) MemberRow("leader", mf);
      if (leader >= 0 && MemberFirst(three, (leader + 1) % 3, n, &mf)) MemberRow("a follower", mf);
    }
  }
  return 0;
}
