// SPDX-License-Identifier: MIT
// Semaphore calls as a script sees them, timed inside regina with time('E'),
// each beside its reference in the same run:
//   - SemMClaim+SemMRelease pairs beside regutil's SysRequestMutexSem +
//     SysReleaseMutexSem and beside two trivial external calls (SemVersion)
//     timed in the same runs,
//     with 0, 100, 10000 and 1000000 other handles open in the process;
//   - one SemMCreate while 0, 2000 and 20000 other named semaphores exist
//     in other processes;
//   - 100000 distinct names created in one process, and that process's end;
//   - the files left after a script that created 2000 events ends;
//   - event ping-pong between two regina processes (wait, reset, post the
//     other), free and pinned to one CPU with taskset, beside regutil's
//     event semaphores and a raw futex wait/wake between two processes;
//   - 1, 4 and 16 regina processes claiming and releasing one mutex,
//     beside regutil.
// Every slow case has a time bound and says when it did not finish. The
// cases that fill the semaphore namespace run only with a private
// /dev/shm (tools/run-benchmarks.sh provides one), so that a run never
// leaves thousands of files for the other users of the machine.
//
// Usage: sem_rexx_bench [scale [PART,...]], PART one of pairs, creates, names,
// leftovers, pingpong, contended
// (scale multiplies the loop counts and run times; default 1)
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench_table.h"
#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds));
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Text(double value, const char* format = "%.0f") { return bench::Format(format, value); }

// A child program whose standard output the harness reads line by line,
// never past a deadline; a child still running at the end is killed.
class Child {
 public:
  // With `input`, the child's standard input is a pipe that say() writes to.
  explicit Child(const std::vector<std::string>& argv, bool input = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    int in[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) != 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
    if (input) {
      close(in[0]);
      input_ = in[1];
    }
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes one line to the child's standard input.
  void say(const std::string& line) {
    std::string text = line + "\n";
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) {
      close(input_);
      input_ = -1;
    }
  }

  // The next line without its newline; false at the end of the output or
  // at the deadline.
  bool readLine(std::string* line, Clock::time_point deadline) {
    for (;;) {
      if (size_t nl = buffered_.find('\n'); nl != std::string::npos) {
        *line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return true;
      }
      if (fd_ < 0) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        if (buffered_.empty()) return false;
        *line = buffered_;
        buffered_.clear();
        return true;
      }
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads the rest of the output and waits for the end, until the
  // deadline; kills the child after it. True when it ended by itself.
  bool finish(Clock::time_point deadline) {
    std::string line;
    while (readLine(&line, deadline)) {
    }
    while (pid_ > 0) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (Clock::now() >= deadline) break;
      usleep(2000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int input_ = -1;
  std::string buffered_;
};

// The scripts live in a private folder for the length of the run.
class ScriptFolder {
 public:
  ScriptFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvbench-rexx-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) != nullptr) dir_ = path.data();
  }
  ~ScriptFolder() {
    for (const std::string& f : files_) unlink(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  ScriptFolder(const ScriptFolder&) = delete;
  ScriptFolder& operator=(const ScriptFolder&) = delete;

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name + ".rexx";
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

ScriptFolder* gScripts = nullptr;
std::vector<std::string> gPinned;  // taskset prefix that pins to one CPU

const char* kLoadTorvisk = "call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n";
const char* kLoadRegutil =
    "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'; call SysLoadFuncs\n";

std::string Unique(const std::string& what) {
  return "\\SEM32\\TVB" + std::to_string(getpid()) + what;
}

std::vector<std::string> Regina(const std::string& script, const std::vector<std::string>& args,
                                const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(TORVISK_BENCH_REGINA);
  argv.push_back(script);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// "word rest" lines of a script's output.
struct Line {
  std::string word;
  std::vector<double> values;
};

Line Parse(const std::string& text) {
  std::istringstream in(text);
  Line line;
  in >> line.word;
  double v;
  while (in >> v) line.values.push_back(v);
  return line;
}

// --- SemMClaim + SemMRelease pairs --------------------------------------

enum class PairKind { kTorvisk, kRegutil };

// Prints, with other handles to make, "base SECONDS-PER-PAIR" runs before
// they are made; "rss PAGES" before and after they are made, "setup
// SECONDS" or, when the bound cut the making short, "dnf MADE SECONDS";
// then per run "run SECONDS-PER-PAIR" (the timed loop minus the same loop
// left empty) and "trivial SECONDS" for two trivial calls in that loop.
std::string PairScript(PairKind kind) {
  std::string s = "/* */\nparse arg n extra name bound\n";
  s += kind == PairKind::kRegutil ? kLoadRegutil : kLoadTorvisk;
  std::string make, pair;
  // Two trivial external calls in the same runs, as the floor; from
  // regutil, a call that does nothing of its own either.
  const std::string trivial =
      kind == PairKind::kRegutil ? "call SysOS2Ver; call SysOS2Ver" : "call SemVersion; call SemVersion";
  switch (kind) {
    case PairKind::kTorvisk:
      s += "h = SemMCreate(name)\n";
      make = "call SemMCreate name";
      pair = "call SemMClaim h; call SemMRelease h";
      break;
    case PairKind::kRegutil:
      s += "h = SysCreateMutexSem(name)\n";
      make = "call SysCreateMutexSem name";
      pair = "call SysRequestMutexSem h; call SysReleaseMutexSem h";
      break;
  }
  // Five runs of about 0.3 s, whatever a pair costs: "TAG SECONDS" per run
  // for the pair, "trivial SECONDS" for the trivial calls.
  auto runs = [&](const std::string& tag) {
    return "call time 'R'\n"
           "do i = 1 to 1000; " + pair + "; end\n"
           "t = time('E')\n"
           "if t > 0 then m = min(n, max(1000, trunc(300 / t))); else m = n\n"
           "do r = 1 to 5\n"
           "  call time 'R'\n"
           "  do i = 1 to m; end\n"
           "  empty = time('R')\n"
           "  do i = 1 to m; " + pair + "; end\n"
           "  say '" + tag + "' (time('E') - empty) / m\n"
           "  call time 'R'\n"
           "  do i = 1 to m; " + trivial + "; end\n"
           "  say 'trivial' (time('E') - empty) / m\n"
           "end\n";
  };
  // The same process first times the pair with no other handle, so that
  // the two figures are measured a moment apart.
  s += "if extra > 0 then do\n" + runs("base") + "end\n";
  s += "call time 'R'\n"
       "say 'rss' Rss()\n"
       "do i = 1 to extra\n"
       "  " + make + "\n"
       "  if i // 1000 = 0 then if time('E') > bound then leave\n"
       "end\n"
       "made = min(i, extra)\n"
       "if made < extra then say 'dnf' made time('E'); else say 'setup' time('E')\n"
       "say 'rss' Rss()\n" + runs("run");
  s += "say 'end'\n"
       "exit 0\n"
       "Rss: procedure\n"
       "  f = '/proc/self/statm'\n"
       "  parse value linein(f, 1) with . pages .\n"
       "  call stream f, 'C', 'CLOSE'\n"
       "  return pages\n";
  return s;
}

struct PairResult {
  bool finished = false;   // every other handle made, runs done
  bool measured = false;   // runs done, with the handles made
  long made = 0;           // other handles made
  double setup = 0;        // seconds to make them
  double pair = 0;         // best seconds per pair
  double trivial = 0;      // best seconds per two trivial calls, same runs
  double base = 0;         // best seconds per pair before the other handles
  double bytesPerHandle = 0;
  double exit = -1;        // seconds from the last run to the process's end, -1 if killed
};

bool PrivateNamespace() {
  const char* isolated = getenv("TORVISK_BENCH_PRIVATE_SHM");
  return isolated != nullptr && std::strcmp(isolated, "1") == 0;
}

const char* kNeedsPrivate = "skipped: needs a private /dev/shm (run through `make bench`)";

PairResult Pairs(PairKind kind, long n, long extra, double bound) {
  static int serial = 0;
  std::string script = gScripts->write("pair" + std::to_string(serial++), PairScript(kind));
  PairResult result;
  // regutil's end with many handles can outlast the bound; killed then, it
  // leaves its System V lock taken for every later regutil user of the IPC
  // namespace, so each regutil run gets a namespace of its own.
  std::vector<std::string> prefix;
  if (kind == PairKind::kRegutil && PrivateNamespace()) prefix = {"unshare", "--ipc"};
  Child child(Regina(script,
                     {std::to_string(n), std::to_string(extra),
                      Unique("P" + std::to_string(serial)), Text(bound)},
                     prefix));
  auto deadline = After(bound + 120);
  std::vector<double> rss;
  std::string text;
  result.made = 0;
  while (child.readLine(&text, deadline)) {
    Line line = Parse(text);
    if (line.word == "rss" && !line.values.empty()) rss.push_back(line.values[0]);
    if (line.word == "setup" && !line.values.empty()) {
      result.made = extra;
      result.setup = line.values[0];
      result.finished = true;
    }
    if (line.word == "dnf" && line.values.size() >= 2) {
      result.made = static_cast<long>(line.values[0]);
      result.setup = line.values[1];
    }
    if (line.word == "run" && !line.values.empty() && line.values[0] > 0)
      result.pair = result.pair > 0 ? std::min(result.pair, line.values[0]) : line.values[0];
    if (line.word == "base" && !line.values.empty() && line.values[0] > 0)
      result.base = result.base > 0 ? std::min(result.base, line.values[0]) : line.values[0];
    if (line.word == "trivial" && !line.values.empty() && line.values[0] > 0)
      result.trivial =
          result.trivial > 0 ? std::min(result.trivial, line.values[0]) : line.values[0];
    if (line.word == "end") {
      result.measured = result.pair > 0;
      break;
    }
  }
  result.finished = result.finished && result.measured;
  auto ending = Clock::now();
  if (child.finish(After(60))) result.exit = SecondsSince(ending);
  if (rss.size() == 2 && result.made > 0)
    result.bytesPerHandle = (rss[1] - rss[0]) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
                            static_cast<double>(result.made);
  return result;
}

void PairTable(long scale) {
  const long n = 200000 * scale;
  const double bound = 90;  // seconds to make the other handles
  for (long extra : {0L, 100L, 10000L, 1000000L}) {
    PairResult ours = Pairs(PairKind::kTorvisk, n, extra, bound);
    // Without a namespace of its own a killed regutil would stop everyone's.
    const bool regutilSafe = extra < 1000000 || PrivateNamespace();
    PairResult regutil = regutilSafe ? Pairs(PairKind::kRegutil, n, extra, bound) : PairResult{};
    std::string figure = "`SemMClaim`+`SemMRelease` pair, " + std::to_string(extra) +
                         " other handles open";
    std::string timed = "REXX loop in regina, `time('E')` minus the empty loop, best of 5";
    // Cut short, the pair is still timed with the handles that were made.
    auto describe = [&](const PairResult& r) {
      if (r.finished) return bench::Duration(r.pair);
      std::string text = "did not finish: " + std::to_string(r.made) + " of " +
                         std::to_string(extra) + " handles made in " + Text(bound) + " s";
      if (r.measured) text += "; with those: " + bench::Duration(r.pair);
      return text;
    };
    auto ratio = [&](const PairResult& a, const PairResult& b) {
      if (a.finished && b.finished) return bench::Ratio(a.pair, b.pair);
      if (a.measured && b.measured) return "n/a (" + bench::Ratio(a.pair, b.pair) + " as made)";
      return std::string("n/a");
    };
    bench::TableRow(figure, timed, describe(ours),
                    regutilSafe ? "regutil pair " + describe(regutil)
                                : std::string("regutil: ") + kNeedsPrivate,
                    ratio(ours, regutil));
    if (extra == 0) {
      bench::TableRow("`SemMClaim`+`SemMRelease` pair beside two trivial external calls",
                      "as above, the trivial calls timed in the same runs of the same process",
                      bench::Duration(ours.pair),
                      "`call SemVersion` twice " + bench::Duration(ours.trivial),
                      bench::Ratio(ours.pair, ours.trivial));
    } else {
      PairResult before = ours;
      before.pair = ours.base;
      before.finished = before.measured = ours.base > 0;
      bench::TableRow("`SemMClaim`+`SemMRelease` pair, " + std::to_string(extra) +
                          " other handles open, beside none",
                      "as above; the same process timed the pair before it made the other handles",
                      describe(ours), "0 other handles " + bench::Duration(ours.base),
                      ratio(ours, before));
    }
    if (extra >= 10000 && ours.made > 0) {
      std::string cost = Text(ours.bytesPerHandle) + " bytes per handle (" +
                         bench::Duration(ours.setup / static_cast<double>(ours.made)) +
                         " per `SemMCreate` of a held name)";
      auto end = [](const PairResult& r) {
        return r.exit >= 0 ? bench::Duration(r.exit) : std::string("did not finish in 60 s");
      };
      std::string ends = "process end afterwards " + end(ours);
      if (regutil.made > 0)
        ends += "; regutil's with " + std::to_string(regutil.made) + " handles " + end(regutil);
      bench::TableRow("memory per handle, " + std::to_string(ours.made) + " handles",
                      "resident set of the regina process before and after `SemMCreate` of one "
                      "name again and again; the process's end after the last run",
                      cost, ends, "—");
    }
  }
}

// --- one SemMCreate while others exist ----------------------------------

// Holders in other processes: each makes up to `count` named mutexes, says
// how many it made, and closes them when the harness closes its pipe.
class Holders {
 public:
  Holders(long total, Clock::time_point deadline) {
    constexpr long kPerProcess = 500;  // well below any descriptor limit
    for (long first = 0, k = 0; first < total; first += kPerProcess, ++k) {
      long count = std::min(kPerProcess, total - first);
      int up[2], down[2];
      if (pipe2(up, O_CLOEXEC) != 0) break;
      if (pipe2(down, O_CLOEXEC) != 0) {
        close(up[0]);
        close(up[1]);
        break;
      }
      std::fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        close(up[0]);
        close(down[1]);
        std::vector<HMTX> handles;
        for (long i = 0; i < count && Clock::now() < deadline; ++i) {
          HMTX h = 0;
          std::string name = Unique("H" + std::to_string(k) + "_" + std::to_string(i));
          if (DosCreateMutexSem(name.c_str(), &h, DC_SEM_SHARED, 0) != NO_ERROR) break;
          handles.push_back(h);
        }
        std::string made = std::to_string(handles.size()) + "\n";
        if (write(up[1], made.data(), made.size()) < 0) _exit(1);
        char c;
        while (read(down[0], &c, 1) > 0) {
        }
        for (HMTX h : handles) DosCloseMutexSem(h);
        _exit(0);
      }
      close(up[1]);
      close(down[0]);
      if (pid < 0) {
        close(up[0]);
        close(down[1]);
        break;
      }
      children_.push_back({pid, up[0], down[1]});
    }
    for (Holder& h : children_) {
      char text[32] = {};
      pollfd p{h.up, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // A holder past the deadline stops within one create.
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0) + 30000)) > 0 &&
          read(h.up, text, sizeof text - 1) > 0)
        made_ += std::atol(text);
    }
  }
  ~Holders() {
    for (Holder& h : children_) {
      close(h.up);
      close(h.down);
    }
    // Closing is bounded too: a holder still closing after a minute is killed.
    auto deadline = After(60);
    for (Holder& h : children_) {
      while (waitpid(h.pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
          kill(h.pid, SIGKILL);
          waitpid(h.pid, nullptr, 0);
          break;
        }
        usleep(2000);
      }
    }
  }
  Holders(const Holders&) = delete;
  Holders& operator=(const Holders&) = delete;

  long made() const { return made_; }

 private:
  struct Holder {
    pid_t pid;
    int up;
    int down;
  };
  std::vector<Holder> children_;
  long made_ = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median seconds of one SemMCreate of a new name, from REXX.
double OneCreate() {
  std::string script = gScripts->write("create",
      std::string("/* */\nparse arg k tag\n") + kLoadTorvisk +
      "call time 'R'\n"
      "do i = 1 to k\n"
      "  call time 'R'; e = time('E'); say 'empty' e\n"
      "  call time 'R'; h.i = SemMCreate('\\SEM32\\'tag'N'i); e = time('E'); say 'create' e\n"
      "end\n"
      "do i = 1 to k; call SemMClose h.i; end\n"
      "say 'end'\n");
  static int serial = 0;
  Child child(Regina(script, {"21", "TVB" + std::to_string(getpid()) + "C" +
                                        std::to_string(serial++)}));
  std::vector<double> creates, empties;
  std::string text;
  auto deadline = After(120);
  while (child.readLine(&text, deadline)) {
    Line line = Parse(text);
    if (line.word == "create" && !line.values.empty()) creates.push_back(line.values[0]);
    if (line.word == "empty" && !line.values.empty()) empties.push_back(line.values[0]);
  }
  child.finish(After(30));
  return creates.empty() ? 0 : std::max(Median(creates) - Median(empties), 1e-6);
}

void CreateTable() {
  const std::string timed = "one `SemMCreate` of a new name from REXX, `time('E')`, median of 21";
  double alone = OneCreate();
  bench::TableRow("one `SemMCreate`, no other named semaphores", timed, bench::Duration(alone),
                  "—", "—");
  for (long others : {2000L, 20000L}) {
    std::string figure =
        "one `SemMCreate` while " + std::to_string(others) + " others exist in other processes";
    if (!PrivateNamespace()) {
      bench::TableRow(figure, timed, kNeedsPrivate, "—", "—");
      continue;
    }
    const double bound = others > 2000 ? 60 : 30;
    auto start = Clock::now();
    Holders holders(others, After(bound));
    double setup = SecondsSince(start);
    double one = OneCreate();
    std::string ours = bench::Duration(one);
    if (holders.made() < others)
      ours = "did not finish: " + std::to_string(holders.made()) + " of " +
             std::to_string(others) + " made in " + Text(bound) + " s; at " +
             std::to_string(holders.made()) + " others: " + bench::Duration(one);
    else
      ours += " (the others made in " + Text(setup, "%.1f") + " s)";
    std::string ratio = bench::Ratio(one, alone);
    if (holders.made() < others)
      ratio = "n/a (" + ratio + " at " + std::to_string(holders.made()) + ")";
    bench::TableRow(figure, timed, ours, "no others " + bench::Duration(alone), ratio);
  }
}

// --- 100000 distinct names in one process -------------------------------

void ManyNamesTable(long count) {
  const std::string figure = std::to_string(count) + " distinct names created in one process";
  const std::string timed = "`SemMCreate` loop from REXX, `time('E')`; then the process's end";
  if (!PrivateNamespace()) {
    bench::TableRow(figure, timed, kNeedsPrivate, "—", "—");
    return;
  }
  const double bound = 60;
  std::string script = gScripts->write("names",
      std::string("/* */\nparse arg n bound tag\n") + kLoadTorvisk +
      "call SemReturnValidAlways 'YES'\n"
      "call time 'R'\n"
      "do i = 1 to n\n"
      "  h = SemMCreate('\\SEM32\\'tag'N'i)\n"
      "  if left(h, 2) \\= 'SP' then do; say 'failed' i time('E') h; exit 0; end\n"
      "  if i // 1000 = 0 then do\n"
      "    e = time('E'); say 'at' i e\n"
      "    if e > bound then do; say 'dnf' i e; exit 0; end\n"
      "  end\n"
      "end\n"
      "say 'made' n time('E')\n"
      "exit 0\n");
  Child child(Regina(script, {std::to_string(count), Text(bound),
                              "TVB" + std::to_string(getpid()) + "M"}));
  std::string text, failure, outcome;
  double at1000 = 0, at10000 = 0;
  auto deadline = After(bound + 60);
  while (child.readLine(&text, deadline)) {
    Line line = Parse(text);
    if (line.word == "at" && line.values.size() >= 2) {
      if (line.values[0] == 1000) at1000 = line.values[1];
      if (line.values[0] == 10000) at10000 = line.values[1];
    }
    if (line.word == "made" && line.values.size() >= 2) {
      outcome = Text(line.values[0]) + " made in " + bench::Duration(line.values[1]);
      break;
    }
    if (line.word == "dnf" && line.values.size() >= 2) {
      outcome = "did not finish in " + Text(bound) + " s: " + Text(line.values[0]) + " made";
      break;
    }
    if (line.word == "failed") {
      // "failed I SECONDS message": the message as the script received it
      std::istringstream in(text);
      std::string word, i, seconds, message;
      in >> word >> i >> seconds;
      std::getline(in, message);
      outcome = "failed at name " + i + " after " + bench::Duration(std::atof(seconds.c_str())) +
                ":" + message;
      break;
    }
  }
  if (outcome.empty()) outcome = "no answer in " + Text(bound + 60) + " s";
  if (at1000 > 0) outcome += "; 1000 in " + bench::Duration(at1000);
  if (at10000 > 0) outcome += ", 10000 in " + bench::Duration(at10000);
  auto ending = Clock::now();
  const double exitBound = 60;
  bool ended = child.finish(After(exitBound));
  std::string end = ended ? "process end " + bench::Duration(SecondsSince(ending))
                          : "process end did not finish in " + Text(exitBound) + " s (killed)";
  bench::TableRow(figure, timed, outcome, end, "—");
}

// --- what a script's events leave behind ------------------------------

size_t FilesInSemDirectory() {
  std::string dir = "/dev/shm/torvisk-" + std::to_string(geteuid());
  size_t count = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
    closedir(d);
  }
  return count;
}

void LeftoverTable(long events) {
  const std::string figure = "files left after a script that created " + std::to_string(events) +
                             " events ends normally";
  const std::string timed = "entries of the per-user semaphore directory before the script and "
                            "after its process ended";
  if (!PrivateNamespace()) {
    bench::TableRow(figure, timed, kNeedsPrivate, "—", "—");
    return;
  }
  const double bound = 60;
  std::string script = gScripts->write("events",
      std::string("/* */\nparse arg n bound tag\n") + kLoadTorvisk +
      "call time 'R'\n"
      "do i = 1 to n\n"
      "  call SemECreate '\\SEM32\\'tag'E'i\n"
      "  if time('E') > bound then leave\n"
      "end\n"
      "say 'made' min(i, n) time('E')\n"
      "exit 0\n");
  size_t before = FilesInSemDirectory();
  Child child(Regina(script, {std::to_string(events), Text(bound),
                              "TVB" + std::to_string(getpid()) + "L"}));
  std::string text;
  double made = 0, seconds = 0;
  while (child.readLine(&text, After(bound + 30))) {
    Line line = Parse(text);
    if (line.word == "made" && line.values.size() >= 2) {
      made = line.values[0];
      seconds = line.values[1];
    }
  }
  bool ended = child.finish(After(60));
  size_t after = FilesInSemDirectory();
  std::string ours = std::to_string(after > before ? after - before : 0) + " files left";
  if (!ended) ours = "process end did not finish in 60 s (killed)";
  std::string note = Text(made) + " events made in " + bench::Duration(seconds);
  if (made < static_cast<double>(events)) note += " (cut short at " + Text(bound) + " s)";
  bench::TableRow(figure, timed, ours, note, "—");
}

// --- several processes on one mutex ------------------------------------

// Each process opens the mutex, says 'ready', waits for a line on its
// standard input, then claims and releases for `seconds` and prints
// "pairs COUNT SECONDS".
std::string ContenderScript(bool torvisk) {
  std::string s = "/* */\nparse arg name seconds\n";
  s += torvisk ? kLoadTorvisk : kLoadRegutil;
  s += torvisk ? "h = SemMCreate(name)\n" : "h = SysCreateMutexSem(name)\n";
  std::string pair = torvisk ? "call SemMClaim h; call SemMRelease h"
                             : "call SysRequestMutexSem h; call SysReleaseMutexSem h";
  s += "say 'ready'\n"
       "parse pull go\n"
       "count = 0\n"
       "call time 'R'\n"
       "do forever\n"
       "  do 100; " + pair + "; end\n"
       "  count = count + 100\n"
       "  if time('E') >= seconds then leave\n"
       "end\n"
       "say 'pairs' count time('E')\n";
  return s;
}

// Pairs per second of all processes together; 0 when one did not finish.
double ContendedRate(bool torvisk, int processes, double seconds) {
  static int serial = 0;
  std::string tag = (torvisk ? "T" : "R") + std::to_string(serial++);
  std::string script = gScripts->write("contend" + tag, ContenderScript(torvisk));
  std::vector<std::string> args{Unique("CONTEND" + tag), Text(seconds)};
  std::vector<std::unique_ptr<Child>> children;
  auto deadline = After(seconds + 60);
  std::string line;
  for (int k = 0; k < processes; ++k) {
    children.push_back(std::make_unique<Child>(Regina(script, args), true));
    if (!children.back()->readLine(&line, deadline) || line != "ready") return 0;
  }
  for (auto& child : children) child->say("go");
  double rate = 0;
  for (auto& child : children) {
    bool counted = false;
    while (child->readLine(&line, deadline)) {
      Line parsed = Parse(line);
      if (parsed.word == "pairs" && parsed.values.size() >= 2 && parsed.values[1] > 0) {
        rate += parsed.values[0] / parsed.values[1];
        counted = true;
      }
    }
    if (!counted) return 0;
  }
  return rate;
}

void ContendedTable(long scale) {
  const double seconds = 2.0 * static_cast<double>(scale);
  for (int processes : {1, 4, 16}) {
    double ours = ContendedRate(true, processes, seconds);
    double regutil = ContendedRate(false, processes, seconds);
    std::string figure = std::to_string(processes) +
                         (processes == 1 ? " regina process" : " regina processes") +
                         " on one mutex";
    bench::TableRow(figure,
                    "`SemMClaim`+`SemMRelease` loop in each process for " + Text(seconds) +
                        " s after a common start, `time('E')`, pairs of all processes summed",
                    bench::Rate(ours, " pairs/s"), "regutil " + bench::Rate(regutil, " pairs/s"),
                    bench::Ratio(1 / ours, 1 / regutil));
  }
}

// --- event ping-pong ----------------------------------------------------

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
  s += "say 'took' time('E')\n";
  return s;
}

// Round trips per second between two regina processes; 0 when they did
// not finish within the bound.
double RexxPingPong(bool torvisk, bool pinned, long n) {
  static int serial = 0;
  std::string tag = (torvisk ? "T" : "R") + std::to_string(serial++);
  std::string answerer = gScripts->write("answer" + tag, Answerer(torvisk));
  std::string asker = gScripts->write("ask" + tag, Asker(torvisk));
  std::vector<std::string> args{std::to_string(n), Unique("PING" + tag), Unique("PONG" + tag)};
  auto deadline = After(60);
  Child a(Regina(answerer, args, pinned ? gPinned : std::vector<std::string>{}));
  std::string line;
  if (!a.readLine(&line, deadline) || line != "ready") {
    std::fprintf(stderr, "ping-pong (%s): the answering script said '%s'\n", tag.c_str(),
                 line.c_str());
    return 0;
  }
  Child b(Regina(asker, args, pinned ? gPinned : std::vector<std::string>{}));
  double seconds = 0;
  while (b.readLine(&line, deadline)) {
    Line parsed = Parse(line);
    if (parsed.word == "took" && !parsed.values.empty()) seconds = parsed.values[0];
    else std::fprintf(stderr, "ping-pong (%s): the asking script said '%s'\n", tag.c_str(), line.c_str());
  }
  b.finish(deadline);
  a.finish(After(5));
  return seconds > 0 ? n / seconds : 0;
}

// The floor: two processes hand a turn back and forth through two futex
// words in shared memory, sleeping in the kernel at once (no spinning).
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

double FutexPingPong(bool pinned, long n) {
  struct Shared {
    std::atomic<uint32_t> ping{0}, pong{0};
    double seconds = 0;
  };
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
  if (memory == MAP_FAILED) return 0;
  Shared* s = new (memory) Shared;
  cpu_set_t one;
  CPU_ZERO(&one);
  if (pinned) {
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &mine)) {
        CPU_SET(c, &one);
        break;
      }
  }
  auto side = [&](bool asking) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (pinned) sched_setaffinity(0, sizeof one, &one);
    std::atomic<uint32_t>& mine = asking ? s->pong : s->ping;
    std::atomic<uint32_t>& theirs = asking ? s->ping : s->pong;
    auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
      if (asking) {
        theirs.store(1);
        Futex(&theirs, FUTEX_WAKE, 1);
      }
      while (mine.load() == 0) Futex(&mine, FUTEX_WAIT, 0);
      mine.store(0);
      if (!asking) {
        theirs.store(1);
        Futex(&theirs, FUTEX_WAKE, 1);
      }
    }
    if (asking) s->seconds = SecondsSince(start);
    _exit(0);
  };
  pid_t answering = side(false);
  pid_t asking = side(true);
  if (asking > 0) waitpid(asking, nullptr, 0);
  if (answering > 0) waitpid(answering, nullptr, 0);
  double seconds = s->seconds;
  munmap(memory, sizeof(Shared));
  return seconds > 0 ? n / seconds : 0;
}

void PingPongTable(long scale) {
  const long n = 20000 * scale;
  const std::string timed =
      "round trips (post, wait, reset) between two regina processes, `time('E')` in the asker";
  for (bool pinned : {false, true}) {
    if (pinned && gPinned.empty()) {
      bench::TableRow("event ping-pong, pinned to one CPU", timed, "skipped: no taskset", "—", "—");
      continue;
    }
    std::string where = pinned ? ", both pinned to one CPU (`taskset`)" : ", free to use every CPU";
    double ours = RexxPingPong(true, pinned, n);
    double regutil = RexxPingPong(false, pinned, n);
    double floor = FutexPingPong(pinned, 10 * n);
    bench::TableRow("event ping-pong between two processes" + where, timed,
                    bench::Rate(ours, " round trips/s"),
                    "regutil events " + bench::Rate(regutil, " round trips/s"),
                    bench::Ratio(1 / ours, 1 / regutil));
    bench::TableRow("event ping-pong beside the raw floor" + where,
                    "TORVISK from REXX as above; floor: C++ futex wait/wake between two processes",
                    bench::Rate(ours, " round trips/s"),
                    "futex floor " + bench::Rate(floor, " round trips/s"),
                    bench::Ratio(1 / ours, 1 / floor));
  }
}

// taskset -c CPU, with the first CPU this process may use.
std::vector<std::string> PinnedPrefix() {
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return {};
  int cpu = -1;
  for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
    if (CPU_ISSET(c, &mine)) cpu = c;
  std::string probe = "taskset -c " + std::to_string(cpu) + " true >/dev/null 2>&1";
  if (cpu < 0 || system(probe.c_str()) != 0) return {};
  return {"taskset", "-c", std::to_string(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  long scale = argc > 1 ? std::atol(argv[1]) : 1;
  if (scale < 1) scale = 1;
  setenv("REGINA_ADDON_DIR", TORVISK_BENCH_BUILD_DIR, 0);
  std::string ld = TORVISK_BENCH_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
  ScriptFolder scripts;
  gScripts = &scripts;
  gPinned = PinnedPrefix();

  const std::string only = argc > 2 ? "," + std::string(argv[2]) + "," : "";
  auto wanted = [&](const char* part) {
    return only.empty() || only.find("," + std::string(part) + ",") != std::string::npos;
  };
  if (wanted("pairs")) PairTable(scale);
  if (wanted("creates")) CreateTable();
  if (wanted("names")) ManyNamesTable(100000);
  if (wanted("leftovers")) LeftoverTable(2000);
  if (wanted("pingpong")) PingPongTable(scale);
  if (wanted("contended")) ContendedTable(scale);
  return 0;
}
