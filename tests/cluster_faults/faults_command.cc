// SPDX-License-Identifier: MIT
#include "faults_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "soak_process.h"

namespace torvisk::faults {

// Runs a command in a forked child whose standard output and error share one pipe, collects that
// pipe until end of file or the deadline, then reaps the child. A separate helper reads the wall
// clock.
int RunCommand(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    // dup2 clears close-on-exec on the copies, so they survive execvp while the original pipe ends
    // close.
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held this write end open, read could never report end of file.
  close(pipeFds[1]);
  int64_t end = soak::NowMs() + timeoutMs;
  std::string text;
  bool killed = false;
  for (;;) {
    // Counted from the fixed deadline, so interruptions and trickling output don't extend it: 9990
    // ms into 10000, poll waits at most 10.
    int left = static_cast<int>(end - soak::NowMs());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buffer[4096];
    ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  if (killed || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

double WallSeconds() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace torvisk::faults
