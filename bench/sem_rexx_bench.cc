// Semaphore calls as a script sees them, each beside the same loop with
// Regina's own regutil library:
//   - SemMClaim + SemMRelease pairs per second on an uncontended mutex,
//   - the same with 10000 handles open in the process (registry lookups),
//   - SemEPost / SemEWait round trips per second between two processes.
// Plus the registry's hash map lookup alone, without the interpreter.
//
// Usage: sem_rexx_bench [scale]   (scale multiplies the loop counts; default 1)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sem/registries.h"

extern char** environ;

namespace {

// A regina process whose standard output the harness reads.
class ReginaProcess {
 public:
  ReginaProcess(const std::string& script, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argv{TORVISK_BENCH_REGINA, script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid_, TORVISK_BENCH_REGINA, &actions, nullptr, cargv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    if (out_ == nullptr) close(fds[0]);
  }
  ~ReginaProcess() {
    if (out_ != nullptr) fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ReginaProcess(const ReginaProcess&) = delete;
  ReginaProcess& operator=(const ReginaProcess&) = delete;

  // One line without its newline; "" at the end of output.
  std::string readLine() {
    std::string line;
    if (out_ == nullptr) return line;
    int c;
    while ((c = fgetc(out_)) != EOF && c != '\n') line += static_cast<char>(c);
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

std::string WriteScript(const std::string& name, const std::string& text) {
  std::string path = "/tmp/torvisk-bench-" + std::to_string(getpid()) + "-" + name + ".rexx";
  std::ofstream(path) << text;
  return path;
}

const char* kLoadTorvisk = "call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n";
const char* kLoadRegutil =
    "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs\n";

// Each script prints the seconds its timed loop took as its last line.
std::string ClaimLoop(bool torvisk) {
  std::string s = "/* */\nparse arg n extra name\n";
  s += torvisk ? kLoadTorvisk : kLoadRegutil;
  if (torvisk) {
    // The first handle is the oldest of its chain: the longest lookup.
    s += "h = SemMCreate(name)\n"
         "do i = 1 to extra; call SemMCreate name; end\n"
         "call time 'R'\n"
         "do i = 1 to n; call SemMClaim h; call SemMRelease h; end\n";
  } else {
    s += "h = SysCreateMutexSem(name)\n"
         "do i = 1 to extra; call SysCreateMutexSem name; end\n"
         "call time 'R'\n"
         "do i = 1 to n; call SysRequestMutexSem h; call SysReleaseMutexSem h; end\n";
  }
  s += "say time('E')\n";
  return s;
}

// The answering side: waits for ping, resets it, posts pong.
std::string Answerer(bool torvisk) {
  std::string s = "/* */\nparse arg n ping pong\n";
  s += torvisk ? kLoadTorvisk : kLoadRegutil;
  if (torvisk) {
    s += "p = SemECreate(ping); q = SemECreate(pong)\nsay 'ready'\n"
         "do i = 1 to n; call SemEWait p; call SemEReset p; call SemEPost q; end\n";
  } else {
    s += "p = SysCreateEventSem(ping, 1); q = SysCreateEventSem(pong, 1)\nsay 'ready'\n"
         "do i = 1 to n; call SysWaitEventSem p; call SysResetEventSem p; call SysPostEventSem q;"
         " end\n";
  }
  s += "say 'done'\n";
  return s;
}

// The asking side: posts ping, waits for pong, resets it.
std::string Asker(bool torvisk) {
  std::string s = "/* */\nparse arg n ping pong\n";
  s += torvisk ? kLoadTorvisk : kLoadRegutil;
  if (torvisk) {
    s += "p = SemECreate(ping); q = SemECreate(pong)\ncall time 'R'\n"
         "do i = 1 to n; call SemEPost p; call SemEWait q; call SemEReset q; end\n";
  } else {
    s += "p = SysCreateEventSem(ping, 1); q = SysCreateEventSem(pong, 1)\ncall time 'R'\n"
         "do i = 1 to n; call SysPostEventSem p; call SysWaitEventSem q; call SysResetEventSem q;"
         " end\n";
  }
  s += "say time('E')\n";
  return s;
}

double LastLineSeconds(ReginaProcess& p) {
  std::string line, last;
  while (!(line = p.readLine()).empty()) last = line;
  return std::atof(last.c_str());
}

std::string Unique(const std::string& what) {
  return "\\SEM32\\TVBENCH" + std::to_string(getpid()) + what;
}

double ClaimRate(bool torvisk, long n, long extra) {
  std::string script = WriteScript(torvisk ? "claim-t" : "claim-r", ClaimLoop(torvisk));
  ReginaProcess p(script, {std::to_string(n), std::to_string(extra),
                           Unique(torvisk ? "MT" : "MR") + std::to_string(extra)});
  double seconds = LastLineSeconds(p);
  std::remove(script.c_str());
  return seconds > 0 ? n / seconds : 0;
}

double RoundTripRate(bool torvisk, long n) {
  std::string tag = torvisk ? "T" : "R";
  std::string answerer = WriteScript("answer-" + tag, Answerer(torvisk));
  std::string asker = WriteScript("ask-" + tag, Asker(torvisk));
  std::vector<std::string> args{std::to_string(n), Unique("PING" + tag), Unique("PONG" + tag)};
  double seconds = 0;
  {
    ReginaProcess a(answerer, args);
    if (a.readLine() == "ready") {
      ReginaProcess b(asker, args);
      seconds = LastLineSeconds(b);
    }
    a.readLine();
  }
  std::remove(answerer.c_str());
  std::remove(asker.c_str());
  return seconds > 0 ? n / seconds : 0;
}

// The registry's map alone: lookups of the oldest key of a chain, the
// longest walk, among 10000 handle numbers in 30 buckets.
double HashMapLookupNs() {
  torvisk::HandleMap<long> map(30);
  for (uint32_t k = 0; k < 10000; ++k) map.insertOrReplace(k, k);
  const long rounds = 200000;
  long sum = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i) {
    auto* node = map.find(static_cast<uint32_t>(i % 30));
    sum += node ? node->value : 0;
  }
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
  if (sum < 0) std::puts("");  // keeps the loop
  return ns.count() / rounds;
}

void Row(const char* what, double ours, double peer) {
  std::printf("%-46s %14.0f %14.0f %8.2fx\n", what, ours, peer, peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  long scale = argc > 1 ? std::atol(argv[1]) : 1;
  if (scale < 1) scale = 1;
  setenv("REGINA_ADDON_DIR", TORVISK_BENCH_BUILD_DIR, 0);
  std::string ld = TORVISK_BENCH_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);

  const long claims = 100000 * scale;
  const long trips = 20000 * scale;
  std::printf("%-46s %14s %14s %9s\n", "per second", "torvisk", "regutil", "ratio");
  Row("SemMClaim+SemMRelease, uncontended", ClaimRate(true, claims, 0), ClaimRate(false, claims, 0));
  Row("  the same with 10000 more handles open", ClaimRate(true, claims, 10000),
      ClaimRate(false, claims, 10000));
  Row("SemEPost/SemEWait round trips, 2 processes", RoundTripRate(true, trips),
      RoundTripRate(false, trips));
  std::printf("\nregistry lookup, 10000 handles in 30 buckets, longest chain walk: %.0f ns\n",
              HashMapLookupNs());
  return 0;
}
