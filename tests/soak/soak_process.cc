// SPDX-License-Identifier: MIT
#include "soak_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace torvisk::soak {

void PrepareWorkerEnvironment() {
  setenv("REGINA_ADDON_DIR", TORVISK_SOAK_BUILD_DIR, 1);
  std::string ld = TORVISK_SOAK_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
#ifdef TORVISK_SOAK_ASAN_RUNTIME
  setenv("LD_PRELOAD", TORVISK_SOAK_ASAN_RUNTIME, 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
#endif
}

namespace {

bool SetLastPid(pid_t last) {
  int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = std::to_string(last);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

Ending FromStatus(int status) {
  Ending e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

}  // namespace

std::string Ending::Describe() const {
  if (exited) return "exited with " + std::to_string(code);
  return std::string("ended by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

pid_t StartRegina(const std::string& script, const std::vector<std::string>& args,
                  const std::string& dir, const std::string& logPath, pid_t wantPid, bool* gotWanted,
                  bool ownPidNamespace) {
  std::vector<std::string> words{TORVISK_SOAK_REGINA, script};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) {
    if (log >= 0) close(log);
    if (null >= 0) close(null);
    return -1;
  }
  bool asked = wantPid > 1 && SetLastPid(wantPid - 1);
  std::fflush(nullptr);
  pid_t parent = getpid();
  // In a pid namespace of its own the worker is pid 1 there, as is every
  // other worker started so; still the driver's child here.
  pid_t pid = ownPidNamespace
                  ? static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr,
                                               nullptr, nullptr))
                  : fork();
  if (pid == 0) {
    // A worker never outlives its driver: it loops until told to stop.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // (The parent of pid 1 of a new namespace reads as 0.)
    if (getppid() != (ownPidNamespace ? 0 : parent)) _exit(125);
    // A session of its own: a worker the driver stops must stay stopped,
    // and the kernel sends SIGHUP and SIGCONT to stopped members of a
    // process group that becomes orphaned (a runner's shell ending).
    setsid();
    dup2(null, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(log);
  close(null);
  if (gotWanted) *gotWanted = asked && pid == wantPid;
  return pid;
}

bool Reaped(pid_t pid, Ending* ending) {
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid) return false;
  *ending = FromStatus(status);
  return true;
}

bool WaitEnded(pid_t pid, int timeoutMs, Ending* ending) {
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    if (Reaped(pid, ending)) return true;
    if (NowMs() >= end) return false;
    SleepMs(5);
  }
}

bool StopWorker(pid_t pid, Ending* ending) {
  kill(pid, SIGSTOP);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WUNTRACED);
    if (r < 0 && errno == EINTR) continue;
    if (r != pid) return true;  // not ours to reap: treat as stopped
    if (WIFSTOPPED(status)) return true;
    *ending = FromStatus(status);
    return false;
  }
}

Ending KillWorker(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return FromStatus(status);
}

void SleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace torvisk::soak
