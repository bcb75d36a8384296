// SPDX-License-Identifier: MIT
// RunDdeExchange against a NETSCAPE server in another process, in a
// directory of the test's own (no process scan is involved here).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/dde/pm_windows.h"
#include "platform/dde/shared_memory.h"
#include "platform/user_directory.h"
#include "util/dde_exchange.h"
#include "util/netscape_request.h"

namespace torvisk {
namespace {

// Runs a recording server in a child process and judges the client by the lines that server
// prints. A conversation begins with an initiate message, whose topic is stored here under the
// client's window; the later request brings just the item, and the two are printed together. The
// test process reads those lines back through the child's output. This map is filled only in the
// server process, by the thread that runs its message loop.
std::map<HWND, std::string> topics;

MRESULT RecordingServer(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const HWND client = HWNDFROMMP(mp1);
  switch (msg) {
    case WM_DDE_INITIATE: {
      auto* init = static_cast<DDEINIT*>(PVOIDFROMMP(mp2));
      topics[client] = init->pszTopic;
      // Without this answer the client has no conversation partner and would not go on to send its
      // request.
      WinDdeRespond(client, hwnd, init->pszAppName, init->pszTopic, nullptr);
      return MRFROMLONG(1);
    }
    case WM_DDE_REQUEST: {
      auto* block = static_cast<DDESTRUCT*>(PVOIDFROMMP(mp2));
      std::printf("%s %s\n", topics[client].c_str(), DDES_PSZITEMNAME(block));
      // Output to a pipe is buffered in blocks, so without the flush the test would wait for a
      // line that is still in this process.
      std::fflush(stdout);
      // The receiver frees the block, and only after printing, because the item name points into
      // it.
      DosFreeMem(block);
      return nullptr;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

TORVISK_TEST_CHILD(netscape_server) {
  // Comes before the window calls so that server and test meet in the same directory, which the
  // parent passes as the argument.
  platform::SetSemDirectoryForTesting(args.at(0));
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  WinRegisterClass(hab, "recordingServer", RecordingServer, 0, 0);
  HWND hwnd = WinCreateWindow(HWND_OBJECT, "recordingServer", nullptr, 0, 0, 0, 0, 0, 0,
                              HWND_BOTTOM, 0, nullptr, nullptr);
  if (!WinDdeRegisterServer(hwnd, "NETSCAPE")) return 2;
  // Printed after registration, so a client that waits for this line cannot start before the
  // server can be found.
  std::printf("READY\n");
  std::fflush(stdout);
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  return 0;
}

class DdeExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvisk-exchange-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    platform::SetSemDirectoryForTesting(dir_);
    server_ = test::ChildProcess::Spawn("netscape_server", {dir_});
    ASSERT_TRUE(server_.WaitForLine("READY"));
  }
  void TearDown() override {
    // The server is stopped and waited for before its directory is deleted, so it cannot still be
    // using files there.
    server_.Kill(SIGTERM);
    server_.WaitExit();
    platform::SetSemDirectoryForTesting("");
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  // Blocks until the requested number of lines has arrived. If the server's output ends first, the
  // result is shorter and the caller's comparison fails.
  std::vector<std::string> Lines(size_t count) {
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count && server_.ReadLine(&line)) lines.push_back(line);
    return lines;
  }

  std::string dir_;
  test::ChildProcess server_;
};

TEST_F(DdeExchange, ActivatesThenOpens) {
  NetscapeRequest request("http://x/", 0);
  EXPECT_TRUE(RunDdeExchange(request));
  // Each line is the topic, a space and the item. The second argument 0 of the request appears as
  // 0xFFFFFFFF in both items, while the 1 used in the thread test appears as 0x0.
  std::vector<std::string> expected{"WWW_Activate 0xFFFFFFFF,0x0",
                                    "WWW_OpenURL http://x/,,0xFFFFFFFF,0x0,,,"};
  EXPECT_EQ(Lines(2), expected);
  // The thread can run the next exchange: everything was taken down.
  EXPECT_TRUE(RunDdeExchange(request));
  EXPECT_EQ(Lines(2), expected);
}

TEST_F(DdeExchange, ExchangesOnTwoThreadsKeepToTheirOwnState) {
  constexpr int kRounds = 20;
  auto run = [](const char* url) {
    NetscapeRequest request(url, 1);
    for (int i = 0; i < kRounds; ++i) RunDdeExchange(request);
  };
  std::thread a(run, "a");
  std::thread b(run, "b");
  a.join();
  b.join();
  // The threads interleave freely, so the lines are counted instead of compared in order. Each
  // exchange prints two: 2 threads times 20 rounds times 2 gives the 80 lines read, of which 40
  // are activations and 20 carry each URL.
  std::multiset<std::string> got;
  for (const std::string& line : Lines(4 * kRounds)) got.insert(line);
  EXPECT_EQ(got.count("WWW_Activate 0x0,0x0"), 2u * kRounds);
  EXPECT_EQ(got.count("WWW_OpenURL a,,0x0,0x0,,,"), 1u * kRounds);
  EXPECT_EQ(got.count("WWW_OpenURL b,,0x0,0x0,,,"), 1u * kRounds);
}

}  // namespace
}  // namespace torvisk
