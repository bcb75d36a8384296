// SPDX-License-Identifier: MIT
// Finding the processes of one program: the package's scan beside pgrep -x
// and pidof, at the machine's own process count and with 1000 more
// sleeping processes. Prints a table of the median time per call.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"
#include "platform/process/process_snapshot.h"
#include "proc/scan_processes.h"

// Times an in-process scan for `sleep` against outside programs that do the same job, and takes
// the cost of starting a process out of the comparison. Measure feeds the candidates and two
// do-nothing baselines through MedianMicros, then subtracts the matching baseline before it
// prints. main calls it twice, the second time with its own sleepers alive. Child programs go
// through Spawn and inherit environ, so main has to set the library variables before the first
// measurement.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time of one call in microseconds.
double MedianMicros(int runs, const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Returns the child's pid, or -1 if it could not be started. The caller must wait for the child,
// or it stays behind as a zombie.
pid_t Spawn(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn call; the const_cast only
  // satisfies the parameter type.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void RunToEnd(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv, true);
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// The context is the counter in ScanFor, which adds up one call per match.
int CountMatch(PID, const char*, void* context) {
  ++*static_cast<unsigned*>(context);
  return 1;
}

unsigned ScanFor(const char* name) {
  unsigned found = 0;
  const char* names[] = {name};
  torvisk::ScanProcesses(names, 1, CountMatch, &found, torvisk::ModuleNameMatches);
  return found;
}

std::string WriteScript(const std::string& tag, const std::string& body) {
  std::string path = "/tmp/torvisk-proc-bench-" + std::to_string(getpid()) + tag + ".rexx";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before a child reads it.
  std::ofstream(path) << "call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n"
                      << body;
  return path;
}

size_t ProcessCount() {
  torvisk::platform::ProcessSnapshot snapshot;
  torvisk::platform::TakeProcessSnapshot(&snapshot);
  return snapshot.processes.size();
}

void Measure(const char* condition, int runs) {
  const std::string script = WriteScript("scan", "call ProcessIDsOf 'sleep', 'ids.'\n");
  const std::string empty = WriteScript("empty", "");
  const double spawnTrue = MedianMicros(runs, [] { RunToEnd({"true"}); });
  const double scan = MedianMicros(runs, [] { ScanFor("sleep"); });
  const double pgrep = MedianMicros(runs, [] { RunToEnd({"pgrep", "-x", "sleep"}); });
  const double pidof = MedianMicros(runs, [] { RunToEnd({"pidof", "sleep"}); });
  const double regina = MedianMicros(runs, [&] { RunToEnd({TORVISK_BENCH_REGINA, script}); });
  // Same preamble without the ProcessIDsOf call, so the difference from the line above leaves out
  // interpreter start and package load.
  const double reginaEmpty = MedianMicros(runs, [&] { RunToEnd({TORVISK_BENCH_REGINA, empty}); });
  std::printf("\n%s: %zu processes, %u of them sleep\n", condition, ProcessCount(), ScanFor("sleep"));
  std::printf("| %-44s | %12s | %20s |\n", "what", "median (us)", "minus process start");
  // Each dash run is its column width plus the two spaces around it: 44 + 2 = 46.
  std::printf("|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(14, '-').c_str(),
              std::string(22, '-').c_str());
  // A negative base marks a row with nothing to subtract and leaves its last cell blank.
  auto row = [](const char* what, double us, double base) {
    if (base < 0)
      std::printf("| %-44s | %12.1f | %20s |\n", what, us, "");
    else
      std::printf("| %-44s | %12.1f | %20.1f |\n", what, us, us - base);
  };
  row("ScanProcesses('sleep') in process", scan, -1);
  row("pgrep -x sleep (program start included)", pgrep, spawnTrue);
  row("pidof sleep (program start included)", pidof, spawnTrue);
  row("start of /bin/true (the baseline)", spawnTrue, -1);
  row("regina: ProcessIDsOf('sleep', 'ids.')", regina, reginaEmpty);
  row("regina: empty script (the baseline)", reginaEmpty, -1);
  std::string among = "find `sleep` among " + std::to_string(ProcessCount()) + " processes";
  // Times here are microseconds while Duration takes seconds, hence 1e-6: 500 becomes 0.0005.
  // Ratio needs no scaling because the units cancel.
  bench::TableRow(among + ", in process",
                  "`ScanProcesses` in process; `pgrep -x sleep` as a whole process minus the start "
                  "of `/bin/true`; medians of " + std::to_string(runs),
                  bench::Duration(scan * 1e-6), "`pgrep -x` " + bench::Duration((pgrep - spawnTrue) * 1e-6),
                  bench::Ratio(scan, pgrep - spawnTrue));
  bench::TableRow(among + ", from REXX",
                  "`ProcessIDsOf('sleep', 'ids.')` script in regina minus an empty script; `pidof "
                  "sleep` minus the start of `/bin/true`; medians of " + std::to_string(runs),
                  bench::Duration((regina - reginaEmpty) * 1e-6),
                  "`pidof` " + bench::Duration((pidof - spawnTrue) * 1e-6),
                  bench::Ratio(regina - reginaEmpty, pidof - spawnTrue));
  unlink(script.c_str());
  unlink(empty.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 51;
  setenv("REGINA_ADDON_DIR", TORVISK_BENCH_BUILD_DIR, 1);
  setenv("LD_LIBRARY_PATH", TORVISK_BENCH_BUILD_DIR, 1);
  Measure("The machine as it is", runs);

  std::vector<pid_t> sleepers;
  for (int i = 0; i < 1000; ++i) {
    pid_t pid = Spawn({"sleep", "1000"}, true);
    // Failed spawns must stay out of the list: kill with pid -1 would signal every process the
    // user may reach.
    if (pid > 0) sleepers.push_back(pid);
  }
  usleep(300 * 1000);  // let them all reach their exec
  Measure("With 1000 extra sleeping processes", runs);
  for (pid_t pid : sleepers) kill(pid, SIGKILL);
  // Reaping starts once all have been signalled, so the sleepers die side by side.
  for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);
  return 0;
}
