// SPDX-License-Identifier: MIT
// Worker processes of the soak: regina started on a worker script with the
// module of this build, stopped, killed and reaped by the driver.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace torvisk::soak {

// Points regina at the module of this build (and, in a sanitizer build,
// preloads the runtime the interpreter lacks). Called once, before any
// worker starts.
void PrepareWorkerEnvironment();

// Starts `regina script args...` in directory `dir` (so the scripts name
// their files without a path, whatever blanks it holds), with standard
// input from /dev/null and standard output and error appended to logPath. With wantPid non-zero the
// pid namespace's last pid is set so that the worker gets that pid (the
// caller must be the only process forking in the namespace); *gotWanted
// tells whether it did. -1 when the worker cannot be started.
// With ownPidNamespace (root only) the worker runs as pid 1 of a new pid
// namespace, so workers started that way all have the same pid and tid.
pid_t StartRegina(const std::string& script, const std::vector<std::string>& args,
                  const std::string& dir, const std::string& logPath, pid_t wantPid = 0,
                  bool* gotWanted = nullptr, bool ownPidNamespace = false);

// How a worker ended: exited with a code, or ended by a signal.
struct Ending {
  bool exited = false;
  int code = 0;    // exit code when exited
  int signal = 0;  // signal number otherwise
  std::string Describe() const;
};

// Non-blocking: true with *ending set when the worker has ended.
bool Reaped(pid_t pid, Ending* ending);
// Waits up to timeoutMs for the end; false if it still runs.
bool WaitEnded(pid_t pid, int timeoutMs, Ending* ending);
// Stops the worker and waits until it is stopped. false (with *ending set)
// when it ended first.
bool StopWorker(pid_t pid, Ending* ending);
// SIGKILL and reap.
Ending KillWorker(pid_t pid);

void SleepMs(int ms);
// Milliseconds on the monotonic clock.
int64_t NowMs();

}  // namespace torvisk::soak
