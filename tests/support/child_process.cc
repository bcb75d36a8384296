// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace torvisk::test {
namespace {

// Starts helper processes for tests and reads their output line by line through a pipe. A helper
// is either another command or this same executable, run again with a flag naming a function that
// a ChildRegistrar has put in the registry. In the new process RunChildIfRequested finds that
// function by name and runs it in place of the normal program. On the parent's side, ReadLine
// keeps text not yet handed out in pending_, and the other reading methods build on it. A pid_ of
// -1 means there is no process left to signal or reap, and an out_ of -1 that the output has
// ended.
std::map<std::string, ChildBody>& Registry() {
  // Built on first use, so registrars that are static objects in other source files can run in
  // whatever order initialisation takes.
  static std::map<std::string, ChildBody> registry;
  return registry;
}

constexpr const char kFlag[] = "--torvisk-child=";

}  // namespace

// Registering a name twice keeps the later body.
ChildRegistrar::ChildRegistrar(const char* name, ChildBody body) { Registry()[name] = body; }

// True means this process was started as a child and *status is its exit code, even when the name
// is unknown; false leaves *status untouched and the caller goes on as usual.
bool RunChildIfRequested(int argc, char** argv, int* status) {
  if (argc < 2 || std::strncmp(argv[1], kFlag, sizeof kFlag - 1) != 0) return false;
  std::string name = argv[1] + sizeof kFlag - 1;
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    std::fprintf(stderr, "no child body named %s\n", name.c_str());
    *status = 127;
    return true;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // A pipe would otherwise make stdout fully buffered, and a parent waiting for a line would not
  // see it until the buffer filled or the child ended.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  *status = it->second(args);
  std::fflush(stdout);
  return true;
}

ChildProcess ChildProcess::Spawn(const std::string& name, const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both ends out of programs started later; a stray write end there would
  // hold off end of file. The copy dup2 makes on stdout lacks the flag and so survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  std::string flag = std::string(kFlag) + name;
  std::vector<char*> argv;
  static char self[] = "/proc/self/exe";
  argv.push_back(self);
  argv.push_back(flag.data());
  std::vector<std::string> copy(args);
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  // While the parent held this end open, reading would never reach end of file.
  close(fds[1]);
  ChildProcess c;
  c.pid_ = pid;
  c.out_ = fds[0];
  return c;
}

// Unlike Spawn, this searches PATH and captures standard error too. args must hold at least the
// command itself.
ChildProcess ChildProcess::SpawnCommand(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> copy(args);
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  ChildProcess c;
  c.pid_ = pid;
  c.out_ = fds[0];
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = other.pid_;
    out_ = other.out_;
    pending_ = std::move(other.pending_);
    other.pid_ = -1;
    other.out_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // The process is killed and reaped unless WaitExit has already done so and set pid_ to -1.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
}

// The deadline is fixed once, so partial reads and interrupted calls don't extend it. A complete
// line already in pending_ is returned even with a timeout of 0.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // On a timeout, a partial line stays in pending_ for the next call.
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(out_);
      out_ = -1;
      // Output may end without a newline: for "a\nb" the calls give "a", then "b", then false.
      if (!pending_.empty()) {
        *line = pending_;
        pending_.clear();
        return true;
      }
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::string ChildProcess::NextLine(int timeoutMs) {
  std::string line;
  return ReadLine(&line, timeoutMs) ? line : kNoLine;
}

// Lines that don't match are consumed and lost to later reads. All reads share one deadline.
bool ChildProcess::WaitForLine(const std::string& expected, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !ReadLine(&line, static_cast<int>(left))) return false;
    if (line == expected) return true;
  }
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

// Waits without a time limit. A child ended by SIGKILL (9) gives 137; a second call gives -1. The
// pipe stays open, so remaining output can still be read.
int ChildProcess::WaitExit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The kernel may reuse a reaped pid, so Kill and the destructor must no longer signal it.
  pid_ = -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace torvisk::test
