// SPDX-License-Identifier: MIT
// The state log on files that could make a script wait: a FIFO, with or
// without a reader, and a terminal whose output is stopped. Through regina,
// with a bound on every wait of the test itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "regina_runner.h"

namespace torvisk::test {
namespace {

// Holds a mutex open, logs to the file it is given, and says what came back.
const char kLogger[] =
    "parse arg name file\n"
    "m = SemMCreate(name)\n"
    "call SemReturnValidAlways 'YES'\n"
    "say 'logging'\n"
    "say SemLogState(file)\n"
    "say 'after'\n";

// Not ended (a zombie has ended).
bool Running(pid_t pid) {
  char buffer[512] = {};
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  const char* close = n > 0 ? strrchr(buffer, ')') : nullptr;
  return close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

class StateLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvisk-state-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ChildProcess StartLogger(const std::string& file) {
    return SpawnReginaScript(LoadPackagePrologue() + kLogger,
                             {"\\SEM32\\TVLOG" + std::to_string(getpid()), file});
  }
  std::string dir_;
};

TEST_F(StateLog, AFifoIsRefusedAtOnceWithOrWithoutAReader) {
  const std::string fifo = dir_ + "/log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = "ERROR: SEM0142E: Could not open file \"" + fifo + "\".";
  for (bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader holds it open" : "no reader");
    int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ChildProcess logger = StartLogger(fifo);
    ASSERT_TRUE(logger.WaitForLine("logging", 20000));
    std::string line;
    ASSERT_TRUE(logger.ReadLine(&line, 10000)) << "the log waits on the FIFO";
    EXPECT_EQ(line, refused);
    EXPECT_TRUE(logger.WaitForLine("after"));
    EXPECT_EQ(logger.WaitExit(), 0);
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(read(reader, &byte, 1), 0) << "the reader was sent the log";
      close(reader);
    }
  }
}

TEST_F(StateLog, ATerminalWithItsOutputStoppedEndsOnCtrlC) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slavePath = ptsname(master);
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  // Output stopped, as Ctrl-S stops it: a write to it cannot complete.
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);
  ChildProcess logger = StartLogger(slavePath);
  ASSERT_TRUE(logger.WaitForLine("logging", 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(logger.pid(), SIGINT), 0);
  // Regina halts the script once the call has come back.
  std::string line, output;
  while (logger.ReadLine(&line, 10000)) output += line + "\n";
  // Its output ends a moment before the process does.
  for (int i = 0; i < 100 && Running(logger.pid()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (Running(logger.pid())) {
    ADD_FAILURE() << "the log still waits on the stopped terminal after Ctrl-C";
    logger.Kill(SIGKILL);
  }
  EXPECT_EQ(output.find("after"), std::string::npos) << output;
  EXPECT_NE(logger.WaitExit(), 0) << output;
  close(slave);
  close(master);
}

}  // namespace
}  // namespace torvisk::test
