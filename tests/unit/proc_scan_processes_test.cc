// SPDX-License-Identifier: MIT
// The process scan over real processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "other_user.h"
#include "platform/process/process_snapshot.h"
#include "proc/scan_processes.h"

namespace torvisk {
namespace {

using test::ChildProcess;

// A copy of sleep under a name no other process has, in its own directory.
class UniqueProgram {
 public:
  // The process id makes the name unique to this run: base "tvscan" in process 4242 gives
  // "tvscan4242". Two objects with the same base name therefore share a file name and differ just
  // in their directory, which the twin test depends on.
  explicit UniqueProgram(const std::string& baseName) {
    char pattern[] = "/tmp/torvisk-scan-XXXXXX";
    // mkdtemp replaces the X characters inside the array itself, so the pattern has to be a
    // writable local array rather than a string literal.
    dir_ = mkdtemp(pattern);
    name_ = baseName + std::to_string(getpid());
    path_ = dir_ + "/" + name_;
    std::ifstream in("/usr/bin/sleep", std::ios::binary);
    // The output stream is a temporary, closed and flushed at the end of this statement. That
    // matters for Start: Linux refuses to exec a file that is still open for writing.
    std::ofstream(path_, std::ios::binary) << in.rdbuf();
    // A file created through a stream has no execute permission, and the exec in Start would fail
    // without it.
    chmod(path_.c_str(), 0755);
  }
  ~UniqueProgram() {
    // The file goes first because rmdir removes empty directories only. If a test has already
    // unlinked the file, this call fails without effect and rmdir still succeeds.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  // The argument is sleep's duration in seconds, long enough for the child to be running during
  // the whole test.
  ChildProcess Start() const { return ChildProcess::SpawnCommand({path_, "1000"}); }

 private:
  std::string dir_, name_, path_;
};

struct Match {
  PID pid;
  // Keeps the pointer the scan handed over, not a copy of the text, so tests can tell which list
  // entry matched even when two entries spell the same name. It is valid as long as the caller's
  // name strings are.
  const char* name;
};

struct Recorder {
  std::vector<Match> matches;
  // Returned from Record for each match. With 1 the scan goes on to the next name for the same
  // process; with 0 it leaves that process and moves to the next one.
  int answer = 1;
};

int Record(PID pid, const char* name, void* context) {
  auto* r = static_cast<Recorder*>(context);
  r->matches.push_back({pid, name});
  return r->answer;
}

// Waits until the children have run their exec (their exe is the program).
void WaitForExec(const std::vector<ChildProcess*>& children, const std::string& path) {
  // Each child is polled up to 500 times with 2 ms pauses, so about one second at most. Running
  // out of time is not reported here; the caller's expectations then fail instead.
  for (ChildProcess* c : children)
    for (int i = 0; i < 500; ++i) {
      char link[4096] = {};
      std::string proc = "/proc/" + std::to_string(c->pid()) + "/exe";
      // readlink writes no terminating zero. The array starts zeroed and its last byte is kept out
      // of the length, so the comparison sees a proper string.
      if (readlink(proc.c_str(), link, sizeof link - 1) > 0 && path == link) break;
      usleep(2000);
    }
}

TEST(ScanProcesses, FindsEveryProcessInListOrder) {
  UniqueProgram program("tvscan");
  ChildProcess a = program.Start(), b = program.Start();
  WaitForExec({&a, &b}, program.path());
  const char* names[] = {program.name().c_str()};
  Recorder r;
  PID last = ScanProcesses(names, 1, Record, &r, ModuleNameMatches);
  std::vector<PID> expected{static_cast<PID>(a.pid()), static_cast<PID>(b.pid())};
  // The scan is expected to report ascending process ids. Start order does not guarantee that,
  // since ids wrap around and the second child can get the lower one.
  std::sort(expected.begin(), expected.end());
  // An ASSERT rather than an EXPECT, because the lines below index the vector and must not run
  // when it is shorter.
  ASSERT_EQ(r.matches.size(), 2u);
  EXPECT_EQ(r.matches[0].pid, expected[0]);
  EXPECT_EQ(r.matches[1].pid, expected[1]);
  EXPECT_EQ(r.matches[0].name, names[0]);  // the very pointer of the list
  // The return value is the process of the last match, not the first.
  EXPECT_EQ(last, expected[1]);
}

TEST(ScanProcesses, TwoExecutablesOfOneNameAreBothFound) {
  // Same base name, two directories: two modules.
  UniqueProgram first("tvtwin"), second("tvtwin");
  ChildProcess a = first.Start(), b = second.Start();
  WaitForExec({&a}, first.path());
  WaitForExec({&b}, second.path());
  // One entry is enough for both programs: their names are equal and just their directories
  // differ.
  const char* names[] = {first.name().c_str()};
  Recorder r;
  ScanProcesses(names, 1, Record, &r, ModuleNameMatches);
  std::vector<PID> found;
  for (const Match& m : r.matches) found.push_back(m.pid);
  std::vector<PID> expected{static_cast<PID>(a.pid()), static_cast<PID>(b.pid())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST(ScanProcesses, NamesListedTwiceAndTheCallbacksAnswer) {
  UniqueProgram program("tvtwice");
  ChildProcess a = program.Start(), b = program.Start();
  WaitForExec({&a, &b}, program.path());
  std::string upper = program.name();
  // The upper-case spelling must match too, which shows that ModuleNameMatches ignores case. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* names[] = {program.name().c_str(), "nosuchprogram", upper.c_str()};

  Recorder all;
  ScanProcesses(names, 3, Record, &all, ModuleNameMatches);
  // Two processes times two matching names. Processes form the outer loop and names the inner one,
  // so the order is first process with names[0] and names[2], then the second process with the
  // same two.
  ASSERT_EQ(all.matches.size(), 4u);
  EXPECT_EQ(all.matches[0].name, names[0]);
  EXPECT_EQ(all.matches[1].name, names[2]);
  EXPECT_EQ(all.matches[0].pid, all.matches[1].pid);

  // Zero skips the remaining names of that process, not later processes.
  Recorder first;
  first.answer = 0;
  ScanProcesses(names, 3, Record, &first, ModuleNameMatches);
  ASSERT_EQ(first.matches.size(), 2u);
  EXPECT_EQ(first.matches[0].name, names[0]);
  EXPECT_EQ(first.matches[1].name, names[0]);
  EXPECT_NE(first.matches[0].pid, first.matches[1].pid);
}

TEST(ScanProcesses, AProgramWhoseFileWasRemovedIsStillFound) {
  UniqueProgram program("tvgone");
  ChildProcess a = program.Start();
  WaitForExec({&a}, program.path());
  // On Linux the exe link of a running program whose file is gone reads as the old path followed
  // by " (deleted)", so a plain comparison of its last component would miss it.
  unlink(program.path().c_str());
  const char* names[] = {program.name().c_str()};
  EXPECT_EQ(ScanProcesses(names, 1, nullptr, nullptr, ModuleNameMatches),
            static_cast<PID>(a.pid()));
}

TEST(ScanProcesses, NothingFound) {
  Recorder r;
  EXPECT_EQ(ScanProcesses(nullptr, 0, Record, &r, ModuleNameMatches), NoProcessFound);
  // Four entries that must match nothing: an empty name, a name with a foreign extension, a full
  // path where a bare name is expected, and a null pointer inside the counted range.
  const char* names[] = {"", "sleep.exe", "/usr/bin/sleep", nullptr};
  EXPECT_EQ(ScanProcesses(names, 4, Record, &r, ModuleNameMatches), NoProcessFound);
  EXPECT_TRUE(r.matches.empty());
  // Without a callback the result alone tells whether one runs.
  const char* self[] = {"proc_scan_processes_test"};
  // Expects this very process, so the test binary must carry the listed name and no copy with a
  // higher process id may be running.
  EXPECT_EQ(ScanProcesses(self, 1, nullptr, nullptr, ModuleNameMatches),
            static_cast<PID>(getpid()));
}

TEST(ProcessSnapshot, KernelThreadsAreNotListed) {
  platform::ProcessSnapshot snapshot;
  ASSERT_EQ(platform::TakeProcessSnapshot(&snapshot), NO_ERROR);
  bool self = false;
  for (const auto& p : snapshot.processes) {
    EXPECT_NE(p.pid, 2u) << "kthreadd listed";
    if (p.pid == static_cast<PID>(getpid())) {
      self = true;
      char link[4096] = {};
      ASSERT_GT(readlink("/proc/self/exe", link, sizeof link - 1), 0);
      // A process refers to its program by index into the snapshot's module list, which is how
      // several processes can share one entry.
      EXPECT_EQ(snapshot.modules[p.module], link);
    }
  }
  EXPECT_TRUE(self);
  // Each distinct program is one module.
  std::vector<std::string> modules = snapshot.modules;
  // Sorting brings equal paths next to each other, so adjacent_find detects a duplicate wherever
  // it stood in the list.
  std::sort(modules.begin(), modules.end());
  EXPECT_EQ(std::adjacent_find(modules.begin(), modules.end()), modules.end());
}

// Scans as an unprivileged user, where the executables of root's processes
// cannot be read: their command lines name the program.
TORVISK_TEST_CHILD(scan_as_nobody) {
  // The group is changed first: once the user id is given up, the process no longer has the right
  // to change its group.
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 2;
  const char* names[] = {args[0].c_str()};
  Recorder r;
  ScanProcesses(names, 1, Record, &r, ModuleNameMatches);
  for (const Match& m : r.matches) std::printf("%u\n", m.pid);
  // The end mark lets the parent tell "no further match" from a scanner that died halfway.
  std::printf("end\n");
  return 0;
}

TEST(ScanProcesses, OtherUsersProcessesAreFoundByCommandLine) {
  TORVISK_REQUIRE_ROOT("scans as another user");
  UniqueProgram program("tvother");
  ChildProcess sleeper = program.Start();
  WaitForExec({&sleeper}, program.path());
  ChildProcess scanner = ChildProcess::Spawn("scan_as_nobody", {program.name()});
  std::string line;
  ASSERT_TRUE(scanner.ReadLine(&line));
  EXPECT_EQ(line, std::to_string(sleeper.pid()));
  // Reading the end mark directly after the one process id proves that the sleeper was reported
  // exactly once.
  ASSERT_TRUE(scanner.ReadLine(&line));
  EXPECT_EQ(line, "end");
  EXPECT_EQ(scanner.WaitExit(), 0);
}

}  // namespace
}  // namespace torvisk
