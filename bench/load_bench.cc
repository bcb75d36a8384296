// SPDX-License-Identifier: MIT
// What loading the package adds to a script's run: whole regina processes,
// from start to exit, of a script that only loads a function package, one
// for TORVISK and one for Regina's own regutil, beside a script that loads
// nothing, and that script again with the C++ runtime the module links
// preloaded (what any C++ module costs before its own code). The kinds
// take turns, so that the machine's mood falls on all of them alike; the
// median of each is reported.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_table.h"

extern char** environ;

namespace {

constexpr int kRuns = 300;

// The C++ runtime this program runs with, which is the one the module
// links: its path from our own mappings.
std::string CxxRuntimePath() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    size_t slash = line.find('/');
    if (slash != std::string::npos && line.find("/libstdc++.so", slash) != std::string::npos)
      return line.substr(slash);
  }
  return "";
}

double RunSeconds(const std::string& script, const std::string& preload = "") {
  char regina[] = TORVISK_BENCH_REGINA;
  std::string path = script;
  char* argv[] = {regina, path.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0) env.push_back(*e);
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, regina, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char dirTemplate[] = "/tmp/torvisk-load-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string nothing = dir + "/nothing.rexx", torvisk = dir + "/torvisk.rexx",
                    regutil = dir + "/regutil.rexx";
  std::ofstream(nothing) << "exit 0\n";
  std::ofstream(torvisk) << "if RxFuncAdd('SemLoad', 'torvisk', 'SemLoad') <> 0 then exit 1\n"
                            "call SemLoad\nexit 0\n";
  std::ofstream(regutil) << "if RxFuncAdd('SysLoadFuncs', 'regutil', 'SysLoadFuncs') <> 0 then exit 1\n"
                            "call SysLoadFuncs\nexit 0\n";
  const std::string runtime = CxxRuntimePath();
  std::vector<double> empty, ours, theirs, cxx;
  bool failed = false;
  for (int i = 0; i < kRuns && !failed; ++i) {
    double a = RunSeconds(nothing), b = RunSeconds(torvisk), c = RunSeconds(regutil);
    double d = runtime.empty() ? 0 : RunSeconds(nothing, runtime);
    failed = a < 0 || b < 0 || c < 0 || d < 0;
    empty.push_back(a);
    ours.push_back(b);
    theirs.push_back(c);
    cxx.push_back(d);
  }
  for (const std::string& f : {nothing, torvisk, regutil}) unlink(f.c_str());
  rmdir(dir.c_str());
  if (failed) {
    std::printf("a script failed to run (is the package built and regutil installed?)\n");
    return 1;
  }
  const double floor = Median(empty), withOurs = Median(ours), withTheirs = Median(theirs);
  std::printf("regina start to exit, median of %d each: nothing loaded %s, TORVISK %s, regutil %s\n",
              kRuns, bench::Duration(floor).c_str(), bench::Duration(withOurs).c_str(),
              bench::Duration(withTheirs).c_str());
  const std::string timed = "a whole `regina` process running a script that only loads the package "
                            "(`RxFuncAdd` and its load function, `SemLoad` or `SysLoadFuncs`); the "
                            "kinds take turns, median of " + std::to_string(kRuns) + " each";
  bench::TableRow("a script that loads the package, start to exit (reference: regutil)", timed,
                  bench::Duration(withOurs), bench::Duration(withTheirs),
                  bench::Ratio(withOurs, withTheirs));
  bench::TableRow("the same, less a script that loads nothing (" + bench::Duration(floor) + ")", timed,
                  bench::Duration(withOurs - floor), bench::Duration(withTheirs - floor),
                  bench::Ratio(withOurs - floor, withTheirs - floor));
  if (!runtime.empty()) {
    const double withCxx = Median(cxx);
    std::printf("a script that loads nothing, with %s preloaded: %s\n", runtime.c_str(),
                bench::Duration(withCxx).c_str());
    bench::TableRow("a script that loads nothing, the C++ runtime preloaded (reference: regutil)",
                    "a whole `regina` process; `LD_PRELOAD` of the libstdc++ the module links "
                    "(with libgcc_s and libm it brings), taking turns with the kinds above",
                    bench::Duration(withCxx), bench::Duration(withTheirs),
                    bench::Ratio(withCxx, withTheirs));
  }
  return 0;
}
