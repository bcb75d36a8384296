// SPDX-License-Identifier: MIT
// The cluster fault suite: etcd members in network namespaces of their
// own, regina workers doing a read-modify-write under one cluster mutex,
// and this driver injecting faults at random while they work: members
// killed and started again, members frozen, members cut off by a
// partition, workers killed, and holders frozen past their lease. The
// checker then reads what the workers and the store recorded. Exits 0 when
// no violation was seen, 1 on any, 77 when the machine cannot host the
// suite (with the reason).
//
//   torvisk_cluster_faults [--seconds N] [--members 3|5] [--workers N] [--seed N] [--keep]
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "faults_check.h"
#include "faults_command.h"
#include "faults_members.h"
#include "faults_network.h"
#include "private_shm.h"
#include "soak_process.h"

namespace torvisk::faults {
namespace {

constexpr int kSkip = 77;
constexpr double kTtlSeconds = 5;

struct Arguments {
  double seconds = 30;
  int members = 3;
  int workers = 4;
  uint64_t seed = std::random_device{}();
  bool keep = false;
};

bool Parse(int argc, char** argv, Arguments* a) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--keep") {
      a->keep = true;
    } else if (v && arg == "--seconds") {
      a->seconds = std::strtod(v, nullptr), ++i;
    } else if (v && arg == "--members") {
      a->members = std::atoi(v), ++i;
    } else if (v && arg == "--workers") {
      a->workers = std::atoi(v), ++i;
    } else if (v && arg == "--seed") {
      a->seed = std::strtoull(v, nullptr, 10), ++i;
    } else {
      return false;
    }
  }
  return a->members >= 1 && a->members <= 9 && a->workers >= 1 && a->workers <= 32 && a->seconds > 0;
}

class Run {
 public:
  Run(const Arguments& args, const std::string& work) : args_(args), work_(work), random_(args.seed) {}

  int Main();

 private:
  void StartWorker();
  void Fault();
  void FaultMember();
  int SettledLeader();
  void FaultWorker();
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  int Between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(random_); }
  std::string LastLedgerLine(const WorkerRecord& w);

  Arguments args_;
  std::string work_;
  std::mt19937_64 random_;
  TestNetwork network_;
  EtcdMembers members_;
  std::vector<WorkerRecord> records_;
  std::vector<MemberFault> memberFaults_;
  std::vector<pid_t> pids_;  // beside records_, -1 once ended
  int started_ = 0;
  std::map<std::string, long> faults_;
};

void Run::Log(const char* format, ...) {
  char text[512];
  va_list list;
  va_start(list, format);
  std::vsnprintf(text, sizeof text, format, list);
  va_end(list);
  std::printf("faults: %.6f %s\n", WallSeconds(), text);
  std::fflush(stdout);
  // Kept beside the ledgers, for reading a failed run.
  if (FILE* f = std::fopen((work_ + "/driver.log").c_str(), "a")) {
    std::fprintf(f, "%.6f %s\n", WallSeconds(), text);
    std::fclose(f);
  }
}

void Run::StartWorker() {
  WorkerRecord w;
  w.id = "w" + std::to_string(++started_);
  w.ledger = work_ + "/ledger-" + w.id;
  pid_t pid = soak::StartRegina("./store_worker.rexx",
                                {"\\SEM32\\CLUSTER\\FAULTS\\STORE", work_ + "/store", w.ledger, w.id,
                                 "150", work_ + "/stop", "\\SEM32\\FAULTS\\PACE\\" + w.id, "4000"},
                                TORVISK_FAULTS_SCRIPT_DIR, work_ + "/" + w.id + ".out");
  records_.push_back(w);
  pids_.push_back(pid);
}

std::string Run::LastLedgerLine(const WorkerRecord& w) {
  FILE* f = std::fopen(w.ledger.c_str(), "r");
  if (!f) return "";
  char line[512];
  std::string last;
  while (std::fgets(line, sizeof line, f)) last = line;
  std::fclose(f);
  return last;
}

int Run::SettledLeader() {
  // One member fault at a time, its aftermath included: a member back from
  // a partition may force elections for seconds (etcd 3.4 runs without
  // pre-vote), and a second fault inside them, above all a stop of the
  // leader just elected, leaves the cluster without a leader for most of a
  // lease time, which no client rides out. So the next fault waits until
  // the cluster takes writes and one member has led for a second. Which
  // member leads is also evidence for the checker.
  int64_t start = soak::NowMs(), until = start + 20000;
  int leader = -1;
  while (soak::NowMs() < until) {
    if (!members_.WaitWritable(5000)) continue;
    leader = members_.Leader();
    soak::SleepMs(1000);
    if (leader >= 0 && members_.Leader() == leader && members_.WaitWritable(2000)) break;
    leader = -1;
  }
  int64_t waited = soak::NowMs() - start;
  if (waited > 3000) Log("cluster settled after %lld ms", static_cast<long long>(waited));
  return leader;
}

void Run::FaultMember() {
  int m = Pick(members_.count());
  int leader = SettledLeader();
  const char* role = m == leader ? "leader" : leader < 0 ? "no leader known" : "follower";
  int hold = Between(1000, 4000);
  // Every member fault goes to the checker with its times: a leader's
  // resume is evidence for a hold the cluster ended.
  MemberFault fault;
  fault.member = m;
  fault.leader = m == leader;
  switch (Pick(3)) {
    case 0:
      Log("kill member %d (%s) for %d ms", m, role, hold);
      fault.kind = MemberFault::kKill;
      fault.from = WallSeconds();
      members_.Kill(m);
      soak::SleepMs(hold);
      members_.Restart(m);
      ++faults_["member kills"];
      break;
    case 1:
      Log("freeze member %d (%s) for %d ms", m, role, hold);
      fault.kind = MemberFault::kFreeze;
      fault.from = WallSeconds();
      members_.Stop(m);
      soak::SleepMs(hold);
      members_.Continue(m);
      ++faults_["member freezes"];
      break;
    default:
      Log("partition member %d (%s) for %d ms", m, role, hold);
      fault.kind = MemberFault::kPartition;
      fault.from = WallSeconds();
      network_.Isolate(m);
      soak::SleepMs(hold);
      network_.Heal(m);
      ++faults_["partitions"];
      break;
  }
  fault.to = WallSeconds();
  Log("member %d back", m);
  if (fault.kind == MemberFault::kFreeze && fault.leader && fault.to - fault.from > kTtlSeconds / 3)
    ++faults_["leader freezes past the renewal interval"];
  memberFaults_.push_back(fault);
}

void Run::FaultWorker() {
  // Half the time the worker that holds the mutex now, if one does.
  int i = Pick(static_cast<int>(records_.size()));
  if (Pick(2) == 0) {
    for (size_t k = 0; k < records_.size(); ++k)
      if (pids_[k] > 0 && LastLedgerLine(records_[k]).rfind("E ", 0) == 0) i = static_cast<int>(k);
  }
  if (pids_[i] <= 0) return;
  WorkerRecord& w = records_[i];
  bool holding = LastLedgerLine(w).rfind("E ", 0) == 0;
  if (Pick(3) == 0) {
    Log("kill worker %s (%s)", w.id.c_str(), holding ? "holding" : "not holding");
    w.killedAt = WallSeconds();
    soak::KillWorker(pids_[i]);
    pids_[i] = -1;
    ++faults_["worker kills"];
    StartWorker();
    return;
  }
  // A holder frozen past its lease: the mutex must pass on, and the holder
  // must see that it lost the hold before it commits.
  int ms = holding && Pick(2) == 0 ? static_cast<int>(kTtlSeconds * 1000) + Between(1500, 3000)
                                   : Between(200, static_cast<int>(kTtlSeconds * 1000 / 2) - 500);
  Log("freeze worker %s (%s) for %d ms", w.id.c_str(), holding ? "holding" : "not holding", ms);
  Freeze f;
  f.from = WallSeconds();
  soak::Ending ending;
  if (!soak::StopWorker(pids_[i], &ending)) {
    pids_[i] = -1;
    return;
  }
  soak::SleepMs(ms);
  kill(pids_[i], SIGCONT);
  f.to = WallSeconds();
  w.freezes.push_back(f);
  ++faults_[holding && ms > kTtlSeconds * 1000 ? "holders frozen past the lease" : "worker freezes"];
}

void Run::Fault() {
  if (Pick(2) == 0) FaultMember();
  else FaultWorker();
  // Give the cluster time to settle: at most one fault at a time.
  soak::SleepMs(Between(500, 1500));
}

int Run::Main() {
  std::string why;
  if (!network_.Create(args_.members, &why) || !network_.EnterClient(&why)) {
    std::printf("cluster faults: SKIPPED: %s\n", why.c_str());
    return kSkip;
  }
  if (!members_.Start(network_, args_.members, work_, &why)) {
    std::printf("cluster faults: FAILED: %s\n", why.c_str());
    return 1;
  }
  std::printf("cluster faults: %d members, %d workers, %.0f s, seed %llu, partitions by %s, work %s\n",
              args_.members, args_.workers, args_.seconds, static_cast<unsigned long long>(args_.seed),
              network_.partitionsByNft() ? "nftables" : "link down", work_.c_str());
  std::fflush(stdout);
  setenv("TORVISK_CLUSTER", members_.Endpoints().c_str(), 1);
  setenv("TORVISK_CLUSTER_TTL", "5", 1);
  setenv("TZ", "UTC", 1);
  setenv("TORVISK_CLUSTER_TIMEOUT", "2", 1);
  soak::PrepareWorkerEnvironment();
  for (int i = 0; i < args_.workers; ++i) StartWorker();

  int64_t end = soak::NowMs() + static_cast<int64_t>(args_.seconds * 1000);
  soak::SleepMs(1000);
  while (soak::NowMs() < end) {
    Fault();
    for (size_t i = 0; i < pids_.size(); ++i) {
      soak::Ending e;
      if (pids_[i] > 0 && soak::Reaped(pids_[i], &e)) {
        Log("worker %s ended early: %s", records_[i].id.c_str(), e.Describe().c_str());
        pids_[i] = -1;
        ++faults_["workers ended early"];
      }
    }
  }

  // Stop: every member back, then the workers end their loops.
  for (int m = 0; m < members_.count(); ++m) {
    network_.Heal(m);
    members_.Continue(m);
    members_.Restart(m);
  }
  FILE* stop = std::fopen((work_ + "/stop").c_str(), "w");
  if (stop) std::fclose(stop);
  for (size_t i = 0; i < pids_.size(); ++i) {
    soak::Ending e;
    if (pids_[i] <= 0) continue;
    if (!soak::WaitEnded(pids_[i], 30000, &e)) {
      Log("worker %s did not end: killed", records_[i].id.c_str());
      records_[i].killedAt = WallSeconds();
      soak::KillWorker(pids_[i]);
      ++faults_["workers that did not end"];
    }
  }

  CheckResult result = CheckRun(work_ + "/store", records_, memberFaults_, kTtlSeconds);
  for (const auto& v : result.violations) std::printf("VIOLATION: %s\n", v.c_str());
  for (const auto& c : result.clusterEnded) std::printf("OVERLAP ENDED BY THE CLUSTER: %s\n", c.c_str());
  for (const auto& [k, v] : faults_) std::printf("%s %ld\n", k.c_str(), v);
  for (const auto& [k, v] : result.figures) std::printf("%s %ld\n", k.c_str(), v);
  long problems = static_cast<long>(result.violations.size()) + faults_["workers ended early"] +
                  faults_["workers that did not end"];
  if (result.figures["commits"] == 0) {
    std::printf("VIOLATION: no worker committed anything\n");
    ++problems;
  }
  std::printf("violations %ld\n", problems);
  std::printf("cluster faults: %s\n", problems ? "FAILED" : "passed");
  return problems ? 1 : 0;
}

int Main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--members 3|5] [--workers N] [--seed N] [--keep]\n",
                 argv[0]);
    return 2;
  }
  std::string why = TestNetwork::Unavailable();
  if (why.empty()) why = EtcdMembers::Unavailable();
  if (!why.empty()) {
    std::printf("cluster faults: SKIPPED: %s\n", why.c_str());
    return kSkip;
  }
  // The workers' local semaphores (their pacing events) stay out of the
  // machine's own directory.
  std::string shmWhy;
  test::EnterPrivateShm(&shmWhy);
  char pattern[] = "/tmp/torvisk-faults-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("cluster faults: work directory");
    return 2;
  }
  std::string work = pattern;
  int status;
  {
    Run run(args, work);
    status = run.Main();
  }
  if (status == 0 && !args.keep) RunCommand({"rm", "-rf", work});
  else std::printf("cluster faults: files kept in %s\n", work.c_str());
  return status;
}

}  // namespace
}  // namespace torvisk::faults

int main(int argc, char** argv) { return torvisk::faults::Main(argc, argv); }
