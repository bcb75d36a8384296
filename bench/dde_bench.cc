// SPDX-License-Identifier: MIT
// Cost of one DDE conversation with a server in another process (initiate,
// request, data reply, acknowledgement, terminate), beside a raw ping-pong
// of four datagrams over a Unix-domain socket pair as the floor. Prints a
// table of the median time per conversation.
// Run: build-<name>/bench/dde_bench [conversations]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"
#include "platform/dde/pm_windows.h"
#include "platform/dde/shared_memory.h"
#include "platform/user_directory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each call is timed on its own, so a few slow runs barely move the result. The caller must pass
// at least 1, since the median is read from the sorted list by index; an even count takes the
// upper middle value, so 2000 runs read index 1000.
double MedianMicros(int runs, const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The item name sits directly behind the header, which is why its offset is sizeof(DDESTRUCT) and
// "item" adds 5 bytes with its terminator. Returns null when the allocation fails.
DDESTRUCT* Block(const char* item, uint16_t status, HWND target) {
  const size_t size = sizeof(DDESTRUCT) + std::strlen(item) + 1;
  void* memory = nullptr;
  if (DosAllocSharedMem(&memory, nullptr, size, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE))
    return nullptr;
  auto* block = static_cast<DDESTRUCT*>(memory);
  *block = DDESTRUCT{0, status, DDEFMT_TEXT, sizeof(DDESTRUCT), 0};
  std::memcpy(DDES_PSZITEMNAME(block), item, std::strlen(item) + 1);
  PID pid = 0;
  // The block belongs to this process alone until it is given away, so the process owning the
  // target window must get access before the message is posted. OBJ_GIVEABLE above is what permits
  // this.
  WinQueryWindowProcess(target, &pid, nullptr);
  DosGiveSharedMem(block, pid, PAG_READ | PAG_WRITE);
  return block;
}

MRESULT ServerProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  HWND client = HWNDFROMMP(mp1);
  auto* block = static_cast<DDESTRUCT*>(mp2);
  switch (msg) {
    case WM_DDE_INITIATE: {
      // For this message mp2 carries a DDEINIT, so the block pointer cast above must not be read
      // here.
      auto* init = static_cast<DDEINIT*>(mp2);
      WinDdeRespond(client, hwnd, init->pszAppName, init->pszTopic, nullptr);
      return MRFROMLONG(1);
    }
    case WM_DDE_REQUEST:
      // The reply copies its item name out of the request's block, so that block can be freed only
      // afterwards.
      WinDdePostMsg(client, hwnd, WM_DDE_DATA, Block(DDES_PSZITEMNAME(block), DDE_FACKREQ, client),
                    DDEPM_RETRY);
      DosFreeMem(block);
      return nullptr;
    case WM_DDE_TERMINATE:
      WinDdePostMsg(client, hwnd, WM_DDE_TERMINATE, nullptr, 0);
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// ClientProc sets these two and Conversation polls them. Plain globals are enough because the
// window procedure runs on the thread that dispatches the messages.
HWND server = 0;
bool gotData = false;

MRESULT ClientProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_DDE_INITIATEACK) {
    server = HWNDFROMMP(mp1);
    return MRFROMLONG(1);
  }
  if (msg == WM_DDE_DATA) {
    auto* block = static_cast<DDESTRUCT*>(mp2);
    WinDdePostMsg(HWNDFROMMP(mp1), hwnd, WM_DDE_ACK,
                  Block(DDES_PSZITEMNAME(block), DDE_FACK | DDE_FRESPONSE, HWNDFROMMP(mp1)), 0);
    DosFreeMem(block);
    // Ends the message loop in Conversation once this dispatch returns.
    gotData = true;
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND MakeWindow(HAB hab, const char* cls, PFNWP proc) {
  WinRegisterClass(hab, cls, proc, 0, 0);
  return WinCreateWindow(HWND_OBJECT, cls, nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM, 0, nullptr,
                         nullptr);
}

// The ready byte goes out only after registration, since an earlier initiate would find no server.
// _exit keeps the forked child from flushing stdio buffers or running exit handlers inherited from
// the parent.
[[noreturn]] void RunServer(int readyFd) {
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  HWND hwnd = MakeWindow(hab, "benchServer", ServerProc);
  if (!WinDdeRegisterServer(hwnd, "TVBENCH")) _exit(1);
  char ok = 1;
  if (write(readyFd, &ok, 1) != 1) _exit(1);
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  _exit(0);
}

// The fork comes before WinInitialize, so client and server each set up their own window
// environment and queue.
double Conversation(int runs) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) RunServer(ready[1]);
  char ok;
  if (read(ready[0], &ok, 1) != 1) return -1;
  close(ready[0]);
  close(ready[1]);

  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  HWND hwnd = MakeWindow(hab, "benchClient", ClientProc);
  double micros = MedianMicros(runs, [&] {
    server = 0;
    gotData = false;
    WinDdeInitiate(hwnd, "TVBENCH", "TOPIC", nullptr);
    if (server == 0) return;
    WinDdePostMsg(server, hwnd, WM_DDE_REQUEST, Block("item", 0, server), DDEPM_RETRY);
    QMSG qmsg;
    while (!gotData && WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
    // The timed run ends with this post. The server's answering terminate stays queued until a
    // later run's loop hands it to the default procedure.
    WinDdePostMsg(server, hwnd, WM_DDE_TERMINATE, nullptr, 0);
  });
  WinDestroyWindow(hwnd);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  // Nothing posts a quit message to the server, so its loop is ended by a signal and then reaped.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return micros;
}

double RawPingPong(int runs) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    // With this copy left open the child would never see the parent's close as end of stream, and
    // the waitpid below would hang.
    close(pair[0]);
    char buffer[64];
    while (recv(pair[1], buffer, sizeof buffer, 0) > 0)
      if (send(pair[1], buffer, 16, 0) < 0) break;
    _exit(0);
  }
  close(pair[1]);
  char buffer[64] = {};
  double micros = MedianMicros(runs, [&] {
    for (int i = 0; i < 2; ++i) {
      send(pair[0], buffer, 16, 0);
      recv(pair[0], buffer, sizeof buffer, 0);
    }
  });
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  char pattern[] = "/tmp/torvisk-dde-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  // Set before Conversation forks, so both processes inherit the same directory.
  torvisk::platform::SetSemDirectoryForTesting(pattern);
  const double conversation = Conversation(runs);
  const double raw = RawPingPong(runs);
  std::printf("%-52s %12s\n", "median per conversation", "microseconds");
  std::printf("%-52s %12.1f\n", "DDE: initiate, request, data, ack, terminate", conversation);
  std::printf("%-52s %12.1f\n", "floor: 2 datagram round trips, socket pair", raw);
  // Duration takes seconds, hence the factor: 150 microseconds becomes 0.00015. Ratio needs no
  // conversion because both values share a unit, and a measurement of -1 prints as n/a.
  bench::TableRow("one whole DDE conversation between two processes",
                  "initiate, request, data, acknowledgement, terminate, C++, median of " +
                      std::to_string(runs),
                  bench::Duration(conversation * 1e-6),
                  "2 datagram round trips over a socket pair " + bench::Duration(raw * 1e-6),
                  bench::Ratio(conversation, raw));
  std::string command = std::string("rm -rf '") + pattern + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
