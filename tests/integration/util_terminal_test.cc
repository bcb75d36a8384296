// SPDX-License-Identifier: MIT
// Window title, text screen size and the WordWrap screen width, seen from
// the terminal side: regina runs with a pseudo-terminal of the test as its
// controlling terminal (or with none), and the test reads what reaches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "regina_runner.h"

namespace torvisk::test {
namespace {

// Each test hands a script body to RunOnTerminal, which saves it to a temporary file, runs it in a
// forked child and returns the exit status with two separate byte streams. What the script prints
// travels through a pipe, while what is written to its controlling terminal arrives at the master
// side of a pseudo-terminal, so a return value and an escape sequence can't be confused. A column
// count of 0 selects the run without a terminal. The terminal's mode and size must be set before
// the fork, since the tests compare exact bytes and widths.
struct TerminalRun {
  int exitCode = -1;
  std::string output;    // the script's standard output and error
  std::string terminal;  // every byte that reached the terminal
};

std::string WriteScript(const std::string& body) {
  static int counter = 0;
  // The process id separates test processes that run at once, the counter separates the runs
  // within one.
  std::string path = "/tmp/tvterm-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + ".rexx";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the child opens it.
  std::ofstream(path) << LoadPackagePrologue() << body;
  return path;
}

// Appends what the descriptor has until it stays quiet for quietMs.
void Drain(int fd, std::string* into, int quietMs) {
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  // The timeout starts afresh after every read: quietMs bounds the gap between bytes, not the
  // total time.
  while (poll(&p, 1, quietMs) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into->append(buffer, static_cast<size_t>(n));
  }
}

// Runs the script in a new session; with a terminal of the given size when
// columns > 0, with no controlling terminal at all otherwise.
TerminalRun RunOnTerminal(const std::string& body, unsigned short columns, unsigned short rows) {
  PrepareReginaEnvironment();
  TerminalRun run;
  std::string script = WriteScript(body);
  int master = -1, slave = -1;
  std::string slaveName;
  if (columns > 0) {
    // O_NOCTTY keeps the test process from taking the terminal as its own, and O_CLOEXEC keeps
    // this descriptor out of regina.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slaveName = ptsname(master);
    // The test keeps the slave open too, so that nothing is lost when the child ends.
    slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    termios mode{};
    tcgetattr(slave, &mode);
    // Raw mode turns output processing off; otherwise a newline could reach the master as carriage
    // return and line feed.
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(slave, TIOCSWINSZ, &size);
  }
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // TIOCSCTTY needs a session leader that has no terminal yet. Without a slave name, the new
    // session alone cuts the child off from the terminal the test was started from.
    setsid();
    if (!slaveName.empty()) {
      int tty = open(slaveName.c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
      // The session keeps its controlling terminal after this descriptor is closed, so the script
      // has to reach it by other means than an inherited descriptor.
      close(tty);
    }
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // Copies made by dup2 don't inherit O_CLOEXEC, so these survive the exec while the pipe's
    // original descriptors close.
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execl(TORVISK_TEST_REGINA, TORVISK_TEST_REGINA, script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held a write end, the read below would never see the end of the pipe.
  close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    // The one-second timeout lets a silent script still reach the deadline check.
    if (poll(fds, master >= 0 ? 2 : 1, 1000) < 0 && errno != EINTR) break;
    char buffer[4096];
    if (master >= 0 && (fds[1].revents & POLLIN)) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) run.terminal.append(buffer, static_cast<size_t>(n));
    }
    // Once the last writer is gone, POLLHUP can come without POLLIN; the read then returns 0 and
    // ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      run.output.append(buffer, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A script killed at the deadline gives 128 + 9 = 137, which no test accepts.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The loop ends with the pipe, when terminal bytes may still be waiting in the master.
  if (master >= 0) Drain(master, &run.terminal, 200);
  close(out[0]);
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
  unlink(script.c_str());
  return run;
}

TEST(WindowTitle, TheTitleSequenceReachesTheTerminal) {
  TerminalRun run = RunOnTerminal("say RxWinSetTitle('Build 42: ok')\n", 80, 25);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "1\n");
  EXPECT_EQ(run.terminal, "\x1b]0;Build 42: ok\x07");
}

TEST(WindowTitle, ControlCharactersNeverReachTheTerminal) {
  TerminalRun run = RunOnTerminal(
      "say RxWinSetTitle('a' || '1b'x || '[2J' || '07'x || '1b'x || ']0;b' || '9c'x ||"
      " '0d0a'x || 'c' || 'c29b'x || '6n')\n"
      "say RxWinSetTitle('')\n",
      80, 25);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "1\n1\n");
  // The bytes 1b, 07, 9c, 0d, 0a and the pair c2 9b are dropped and the printable rest stays, so
  // '[2J' survives as plain text. The empty title still sends a whole sequence.
  EXPECT_EQ(run.terminal, "\x1b]0;a[2J]0;bc6n\x07\x1b]0;\x07");
}

TEST(WindowTitle, AnOverLongTitleIsCut) {
  TerminalRun run = RunOnTerminal("say RxWinSetTitle(copies('x', 5000))\n", 80, 25);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "1\n");
  // Of the 5000 characters 1024 are kept, and the closing BEL still follows them.
  EXPECT_EQ(run.terminal, "\x1b]0;" + std::string(1024, 'x') + "\x07");
}

TEST(WindowTitle, WithoutTerminalTheValueIsZero) {
  TerminalRun run = RunOnTerminal("say RxWinSetTitle('x')\n", 0, 0);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "0\n");
}

TEST(TextScreenSize, TheResizeSequenceReachesTheTerminal) {
  TerminalRun run = RunOnTerminal(
      "say SetTextScreenSize(80, 50)\n"
      "say SetTextScreenSize('132x', ' 43')\n"
      "say SetTextScreenSize(9999, '+1')\n",  // the largest and smallest counts
      100, 40);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "0\n0\n0\n");
  // The sequence carries rows before columns, the reverse of the call: (80, 50) becomes 8;50;80.
  // '132x' reads as 132, ' 43' as 43 and '+1' as 1.
  EXPECT_EQ(run.terminal, "\x1b[8;50;80t\x1b[8;43;132t\x1b[8;1;9999t");
}

TEST(TextScreenSize, RefusedSizesGiveMessage1122WithTheCode) {
  // With 'YES' a refusal comes back as the message text, which say prints; with 'NO' it raises a
  // syntax condition, seen as rc 40. The last two oversized values would pass if truncated:
  // 4294967376 is 2^32 + 80, and -65511 is 25 - 65536.
  TerminalRun run = RunOnTerminal(
      "call SemReturnValidAlways 'YES'\n"
      "say SetTextScreenSize('abc', 25)\n"
      "say SetTextScreenSize(80, -1)\n"
      "say SetTextScreenSize(10000, 50)\n"
      "say SetTextScreenSize(, 50)\n"  // an omitted count reads as 0
      // The whole number counts, not its low 16 bits (82 and 1).
      "say SetTextScreenSize(65618, 25)\n"
      "say SetTextScreenSize(80, 65537)\n"
      "say SetTextScreenSize(4294967376, 25)\n"
      "say SetTextScreenSize(80, -65511)\n"

      "call SemReturnValidAlways 'NO'\n"
      "signal on syntax\n"
      "call SetTextScreenSize 0, 0\n"
      "say 'not refused'\n"
      "exit 0\n"
      "syntax: say 'error' rc; exit 0\n",
      100, 40);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output,
            "ERROR: SEM1122E: Unknown error setting size to 25 rows, abc columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to -1 rows, 80 columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to 50 rows, 10000 columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to 50 rows,  columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to 25 rows, 65618 columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to 65537 rows, 80 columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to 25 rows, 4294967376 columns. (System Error: 355)\n"
            "ERROR: SEM1122E: Unknown error setting size to -65511 rows, 80 columns. (System Error: 355)\n"
            "error 40\n");
  // A refused size must not send even part of a sequence.
  EXPECT_EQ(run.terminal, "");
}

TEST(TextScreenSize, WithoutTerminalTheQueryFails) {
  TerminalRun run = RunOnTerminal(
      "call SemReturnValidAlways 'YES'\n"
      "say SetTextScreenSize(80, 50)\n"
      "call SemReturnValidAlways 'NO'\n"
      "signal on syntax\n"
      "call SetTextScreenSize 80, 50\n"
      "say 'not refused'\n"
      "exit 0\n"
      "syntax: say 'error' rc; exit 0\n",
      0, 0);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The same message carries code 436 here, not the 355 of a refused size, although 80 by 50 is
  // acceptable on a terminal.
  EXPECT_EQ(run.output,
            "ERROR: SEM1122E: Unknown error setting size to 50 rows, 80 columns. (System Error: 436)\n"
            "error 40\n");
}

// Shows a wrapped text with its breaks made visible.
const char kShowWrap[] =
    "say changestr('0d0a'x, WordWrap('aaa bbb ccc ddd eee fff ggg'), '|')\n";

TEST(WordWrapWidth, TheTerminalWidthWhenNoneIsGiven) {
  TerminalRun run = RunOnTerminal(kShowWrap, 12, 24);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // 'aaa bbb ccc' takes 11 of the 12 columns; adding ' ddd' would make 15, so the line breaks
  // before it.
  EXPECT_EQ(run.output, "aaa bbb ccc|ddd eee fff|ggg\n");
}

TEST(WordWrapWidth, ZeroWithoutTerminal) {
  TerminalRun run = RunOnTerminal(kShowWrap, 0, 0);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // At width 0 no two words fit together, yet words are never split, so each gets its own line.
  EXPECT_EQ(run.output, "aaa|bbb|ccc|ddd|eee|fff|ggg\n");
}

}  // namespace
}  // namespace torvisk::test
