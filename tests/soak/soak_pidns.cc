// SPDX-License-Identifier: MIT
#include "soak_pidns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "soak_files.h"
#include "soak_names.h"
#include "soak_process.h"

namespace torvisk::soak {
namespace {

// Runs a mutex round in a fresh pid namespace by starting this same program again under unshare,
// and brings the result back through files in the work directory. RunInPidNamespace is the outer
// half: it builds the command line, waits for it to end and reads the files. RunInnerRound is the
// inner half: it first writes ".started", then leaves either a "skip" line or the serialised
// figures in ".figures". Both halves derive the file names from workDir and label, so the two must
// agree on them. The outer half tells a skipped round from a failed one by which files hold text.
std::string SelfPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// A file that can't be opened reads as "", the same as an empty one; the callers below rely on
// this to detect a step that never happened.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string PidNamespaceUnavailable() {
  if (geteuid() != 0) return "a pid namespace needs root (unshare --pid), and this runs as uid " +
                             std::to_string(geteuid());
  return "";
}

Figures RunInPidNamespace(const RoundContext& context, const MutexRoundOptions& options,
                          std::string* reason) {
  Figures figures;
  *reason = PidNamespaceUnavailable();
  if (!reason->empty()) {
    figures["skipped"] = 1;
    return figures;
  }
  std::string prefix = context.workDir + "/" + options.label;
  // The program's real path is needed, since /proc/self/exe would name unshare once that is
  // running. With --fork the program becomes the namespace's first process, the pid 1 that
  // RunInnerRound insists on. The tag is passed along because the inner driver's own pid would
  // give every such run the same names.
  std::vector<std::string> words{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                                 "--", SelfPath(), "--inner", options.label,
                                 "--work", context.workDir, "--tag", NameTag(),
                                 "--ms", std::to_string(context.milliseconds),
                                 "--seed", std::to_string(context.seed),
                                 "--scripts", context.scriptDir};
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not change until the exec.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string log = prefix + ".namespace.log";
  // Text still buffered here would be copied by fork and written a second time when the child's
  // freopen flushes it.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams append to one file, so neither overwrites what the other has written.
    if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
    execvp("unshare", argv.data());
    std::perror("unshare");
    _exit(127);
  }
  int status = 0;
  // A failed fork skips the wait; ".started" then decides the outcome, as it does when unshare
  // itself fails.
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string output = ReadWhole(log);
  std::string started = ReadWhole(prefix + ".started");
  // The inner driver writes this file before anything else, so an empty one means it never ran: a
  // skip, not a violation.
  if (started.empty()) {
    *reason = "no pid namespace could be made (unshare: " +
              (output.empty() ? std::string("no output") : output.substr(0, output.find('\n'))) + ")";
    figures["skipped"] = 1;
    return figures;
  }
  if (!output.empty()) {
    std::fputs(output.c_str(), stderr);
    std::fflush(stderr);
  }
  std::string text = ReadWhole(prefix + ".figures");
  if (text.rfind("skip ", 0) == 0) {
    *reason = text.substr(5);
    while (!reason->empty() && reason->back() == '\n') reason->pop_back();
    figures["skipped"] = 1;
    return figures;
  }
  // Empty text counts as a violation even if Parse accepts it: the inner driver started but ended
  // before it wrote its figures.
  if (!Figures::Parse(text, &figures) || text.empty()) {
    figures["violations"] += 1;
    std::fprintf(stderr, "VIOLATION [%s] the round in the pid namespace ended (status %d) without its figures\n",
                 options.label.c_str(), status);
  }
  return figures;
}

int RunInnerRound(const RoundContext& context, const MutexRoundOptions& options) {
  std::string prefix = context.workDir + "/" + options.label;
  { std::ofstream(prefix + ".started") << getpid() << "\n"; }
  // Only pid 1 of a fresh namespace forks alone there and may set its last pid.
  std::string why;
  if (getpid() != 1) why = "the inner driver is not pid 1 of its namespace";
  else if (access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
    why = "/proc/sys/kernel/ns_last_pid cannot be written here";
  if (!why.empty()) {
    // A skip exits with 0; the outer driver learns of it from this line, not from the exit code.
    std::ofstream(prefix + ".figures") << "skip " << why << "\n";
    return 0;
  }
  Figures figures = RunMutexRound(context, options);
  std::ofstream(prefix + ".figures") << figures.Serialise() << "\n";
  return figures["violations"] == 0 ? 0 : 1;
}

}  // namespace torvisk::soak
