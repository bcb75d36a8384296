// SPDX-License-Identifier: MIT
// Real child processes for tests: a test binary re-runs itself with
// --torvisk-child=NAME and runs the child body registered under NAME.
//
//   TORVISK_TEST_CHILD(hold_mutex) {      // argv: the extra arguments
//     ...; return 0;                      // the child's exit status
//   }
//   ChildProcess c = ChildProcess::Spawn("hold_mutex", {"\\SEM32\\X"});
//   c.WaitExit();                         // exit status, or 128+signal
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace torvisk::test {

using ChildBody = int (*)(const std::vector<std::string>& args);

struct ChildRegistrar {
  ChildRegistrar(const char* name, ChildBody body);
};

#define TORVISK_TEST_CHILD(NAME)                                                      \
  static int NAME##_child_body(const std::vector<std::string>& args);                \
  static ::torvisk::test::ChildRegistrar NAME##_child_registrar(#NAME, NAME##_child_body); \
  static int NAME##_child_body([[maybe_unused]] const std::vector<std::string>& args)

class ChildProcess {
 public:
  // Starts the body NAME in a new process of this test binary. The child's
  // standard output is a pipe that ReadLine reads.
  static ChildProcess Spawn(const std::string& name, const std::vector<std::string>& args = {});
  // Starts any program (searched on PATH) with the arguments; standard
  // output and standard error both go to the pipe.
  static ChildProcess SpawnCommand(const std::vector<std::string>& argv);
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }
  // Reads one line of the child's output (without the newline); false at
  // end of output or after timeoutMs.
  bool ReadLine(std::string* line, int timeoutMs = 10000);
  // The next line, or kNoLine at end of output or after timeoutMs.
  std::string NextLine(int timeoutMs = 20000);
  static constexpr const char* kNoLine = "<none>";
  // Waits for a line equal to `expected`; false on end of output or timeout.
  bool WaitForLine(const std::string& expected, int timeoutMs = 10000);
  void Kill(int signal);
  // Exit status, or 128 + signal number when killed by a signal.
  int WaitExit();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Called from main: runs the child body when argv asks for one and returns
// true (with *status set); false in the parent.
bool RunChildIfRequested(int argc, char** argv, int* status);

}  // namespace torvisk::test
