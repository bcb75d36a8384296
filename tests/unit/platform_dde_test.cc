// SPDX-License-Identifier: MIT
// The desktop message layer: give-able blocks, object windows and their
// queues, and DDE conversations with servers in other processes.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/dde/dde_socket.h"
#include "platform/dde/dde_wire.h"
#include "platform/dde/pm_windows.h"
#include "platform/dde/shared_memory.h"
#include "platform/user_directory.h"

namespace torvisk::test {
namespace {

using torvisk::dde::SharedBlockSize;

// A text block for the item, given to the process of `target` (none: 0).
DDESTRUCT* TextBlock(const std::string& item, uint16_t status, HWND target,
                     const std::string& data = "") {
  // The block is the head, the item name with its NUL, then the data. For "the item" and "done"
  // that is 12 + 9 + 4 = 25 bytes, with the data at offset 21.
  const size_t size = sizeof(DDESTRUCT) + item.size() + 1 + data.size();
  void* memory = nullptr;
  if (DosAllocSharedMem(&memory, nullptr, size, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE))
    return nullptr;
  auto* block = static_cast<DDESTRUCT*>(memory);
  block->cbData = static_cast<uint32_t>(data.size());
  block->fsStatus = status;
  block->usFormat = DDEFMT_TEXT;
  block->offszItemName = sizeof(DDESTRUCT);
  // Offset 0 stands for no data, so a block without data does not point just past its item name.
  block->offabData = static_cast<uint16_t>(data.empty() ? 0 : sizeof(DDESTRUCT) + item.size() + 1);
  std::memcpy(DDES_PSZITEMNAME(block), item.c_str(), item.size() + 1);
  if (!data.empty()) std::memcpy(DDES_PABDATA(block), data.data(), data.size());
  PID pid = 0;
  // Giving must come before posting: WinDdePostMsg refuses a block that the partner's process was
  // not given.
  if (target != 0 && WinQueryWindowProcess(target, &pid, nullptr))
    DosGiveSharedMem(block, pid, PAG_READ | PAG_WRITE);
  return block;
}

// The flush is needed because standard output into a pipe is buffered in blocks: a test waiting
// for the line would not see it, and a server that leaves through _Exit would lose it.
void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// --- give-able blocks ----------------------------------------------------------

TEST(SharedMemory, RefusesWhatItCannotProvide) {
  // Starting from a pointer that is not null shows that a failed call sets it to null.
  void* block = reinterpret_cast<void*>(1);
  EXPECT_EQ(DosAllocSharedMem(&block, "\\SHAREMEM\\X", 16, PAG_COMMIT | PAG_READ), ERROR_INVALID_NAME);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(DosAllocSharedMem(&block, nullptr, 0, PAG_COMMIT | PAG_READ), ERROR_INVALID_PARAMETER);
  // Committing without any access right is refused, and so is a flag bit the call does not know.
  EXPECT_EQ(DosAllocSharedMem(&block, nullptr, 16, PAG_COMMIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocSharedMem(&block, nullptr, 16, PAG_COMMIT | PAG_READ | 0x80000000u),
            ERROR_INVALID_PARAMETER);
  // The address of a local variable was never handed out by DosAllocSharedMem, so freeing and
  // giving must both turn it down.
  int onStack = 0;
  EXPECT_EQ(DosFreeMem(&onStack), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosGiveSharedMem(&onStack, getpid(), PAG_READ), ERROR_INVALID_ADDRESS);
}

TEST(SharedMemory, GivesOnlyGiveableBlocksToRealProcessIds) {
  void* plain = nullptr;
  void* giveable = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&plain, nullptr, 100, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
  ASSERT_EQ(DosAllocSharedMem(&giveable, nullptr, 100,
                              PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE),
            NO_ERROR);
  std::memset(giveable, 0xAB, 100);  // writable, all of it
  EXPECT_EQ(SharedBlockSize(giveable), 100u);
  // A block made without OBJ_GIVEABLE cannot be given away, not even to the process that owns it.
  EXPECT_EQ(DosGiveSharedMem(plain, getpid(), PAG_READ), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosGiveSharedMem(giveable, 0, PAG_READ), ERROR_INVALID_PROCID);
  EXPECT_EQ(DosGiveSharedMem(giveable, getpid(), 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosGiveSharedMem(giveable, getpid(), PAG_READ | PAG_WRITE), NO_ERROR);
  EXPECT_TRUE(torvisk::dde::SharedBlockGivenTo(giveable, getpid()));
  EXPECT_EQ(DosFreeMem(plain), NO_ERROR);
  EXPECT_EQ(DosFreeMem(giveable), NO_ERROR);
  EXPECT_EQ(DosFreeMem(giveable), ERROR_INVALID_ADDRESS);  // freed once only
  // The lookup has to answer for an address that is no longer allocated, so tests can use it to
  // tell whether a block still exists.
  EXPECT_EQ(SharedBlockSize(giveable), 0u);
}

TEST(DdeWire, TakesOnlyBlocksWhoseNameAndDataLieInside) {
  struct Case {
    uint32_t cbData;
    uint16_t itemOffset;
    uint16_t dataOffset;
    const char* text;  // bytes after the 12-byte head
    size_t textBytes;
    bool wellFormed;
  } cases[] = {
      {0, 12, 0, "abc", 4, true},
      {2, 12, 16, "abc\0xy", 6, true},
      {0, 12, 0, "abc", 3, false},       // item name without its zero byte
      {0, 8, 0, "abc", 4, false},        // item name inside the head
      {0, 40, 0, "abc", 4, false},       // item name beyond the end
      {3, 12, 16, "abc\0xy", 6, false},  // data runs past the end
      {0xFFFFFFFF, 12, 16, "abc\0xy", 6, false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(sizeof(DDESTRUCT) + c.textBytes);
    DDESTRUCT head{c.cbData, 0, DDEFMT_TEXT, c.itemOffset, c.dataOffset};
    std::memcpy(bytes.data(), &head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, c.text, c.textBytes);
    // With six text bytes the block has 18 bytes: two data bytes at offset 16 end exactly there,
    // three would end at 19. A length of 0xFFFFFFFF added to 16 in 32 bits would wrap to 15 and
    // seem to fit, so the check must not be fooled by overflow.
    EXPECT_EQ(torvisk::dde::IsWellFormedDdeBlock(bytes.data(), bytes.size()), c.wellFormed)
        << "item at " << c.itemOffset << ", " << c.cbData << " data bytes at " << c.dataOffset;
  }
  EXPECT_FALSE(torvisk::dde::IsWellFormedDdeBlock(nullptr, 0));
}

// --- windows and queues in one process --------------------------------------------

std::vector<QMSG> seen;

// Creation and destruction are answered with zero and not recorded: a true answer to WM_CREATE
// would refuse the window, and the counts in the tests are of posted messages. The reply msg + 1
// lets a test see that WinDispatchMsg passes the procedure's result back.
MRESULT RecordingProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE || msg == WM_DESTROY) return nullptr;
  seen.push_back(QMSG{hwnd, msg, mp1, mp2, 0, {0, 0}, 0});
  return MRFROMLONG(msg + 1);
}

// A true answer to WM_CREATE makes WinCreateWindow fail and return 0.
MRESULT RefusingProc(HWND, uint32_t msg, MPARAM, MPARAM) {
  return msg == WM_CREATE ? MRFROMLONG(1) : nullptr;
}

// A thread's anchor block, queue and one object window of a class.
class Desktop {
 public:
  // Each step needs the one before it: anchor block, queue, class, window. No result is checked
  // here, so a test looks at hwnd(), which is 0 when the window could not be made.
  explicit Desktop(PFNWP proc, const char* className = "testClass") {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    WinRegisterClass(hab_, className, proc, CS_SIZEREDRAW, 0);
    hwnd_ = WinCreateWindow(HWND_OBJECT, className, nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM, 0,
                            nullptr, nullptr);
  }
  // Takes things down in the reverse order of their making and skips what was never made, as after
  // a refused window.
  ~Desktop() {
    if (hwnd_) WinDestroyWindow(hwnd_);
    if (hmq_) WinDestroyMsgQueue(hmq_);
    if (hab_) WinTerminate(hab_);
  }
  HAB hab() const { return hab_; }
  HWND hwnd() const { return hwnd_; }

  // Dispatches until WM_QUIT.
  void Run() {
    QMSG qmsg;
    while (WinGetMsg(hab_, &qmsg, 0, 0, 0)) WinDispatchMsg(hab_, &qmsg);
  }

 private:
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND hwnd_ = 0;
};

TEST(MessageQueue, DeliversPostedMessagesInOrderUntilQuit) {
  seen.clear();
  Desktop desktop(RecordingProc);
  ASSERT_NE(desktop.hwnd(), 0u);
  // Only the address matters: it must come through the queue unchanged as the second parameter.
  int marker = 0;
  EXPECT_TRUE(WinPostMsg(desktop.hwnd(), WM_USER, MPFROMLONG(7), MPFROMP(&marker)));
  EXPECT_TRUE(WinPostMsg(desktop.hwnd(), WM_USER + 1, nullptr, nullptr));
  EXPECT_TRUE(WinPostMsg(desktop.hwnd(), WM_QUIT, nullptr, nullptr));
  // Posted behind WM_QUIT, so Run must stop before reaching it and leave it in the queue.
  EXPECT_TRUE(WinPostMsg(desktop.hwnd(), WM_USER + 2, nullptr, nullptr));
  desktop.Run();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].msg, WM_USER);
  EXPECT_EQ(seen[0].mp1, MPFROMLONG(7));
  EXPECT_EQ(seen[0].mp2, MPFROMP(&marker));
  EXPECT_EQ(seen[1].msg, WM_USER + 1);
  // What came after WM_QUIT is still queued.
  QMSG qmsg;
  EXPECT_TRUE(WinGetMsg(desktop.hab(), &qmsg, 0, 0, 0));
  EXPECT_EQ(qmsg.msg, WM_USER + 2);
  // RecordingProc answers with the message number plus one, hence WM_USER + 3 for WM_USER + 2.
  EXPECT_EQ(LONGFROMMR(WinDispatchMsg(desktop.hab(), &qmsg)), WM_USER + 3);
}

TEST(MessageQueue, FiltersByWindowAndRange) {
  seen.clear();
  Desktop desktop(RecordingProc);
  // The message outside the range is posted first, so the filter has to pass over it and yet keep
  // it for the unfiltered read below.
  WinPostMsg(desktop.hwnd(), WM_USER + 5, nullptr, nullptr);
  WinPostMsg(desktop.hwnd(), WM_USER + 1, nullptr, nullptr);
  QMSG qmsg;
  EXPECT_TRUE(WinGetMsg(desktop.hab(), &qmsg, desktop.hwnd(), WM_USER, WM_USER + 2));
  EXPECT_EQ(qmsg.msg, WM_USER + 1);
  EXPECT_TRUE(WinGetMsg(desktop.hab(), &qmsg, 0, 0, 0));
  EXPECT_EQ(qmsg.msg, WM_USER + 5);
}

TEST(MessageQueue, APostFromAnotherThreadWakesTheWaitingQueue) {
  seen.clear();
  Desktop desktop(RecordingProc);
  const HWND hwnd = desktop.hwnd();
  // The posting thread has no queue of its own; it needs only the window handle. The pause gives
  // Run time to be waiting when the post arrives.
  std::thread poster([hwnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WinPostMsg(hwnd, WM_USER, nullptr, nullptr);
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
  });
  desktop.Run();
  // A thread that is still joinable when its object is destroyed terminates the program, so this
  // join comes before the first assertion that can return.
  poster.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, WM_USER);
}

TEST(MessageQueue, RefusesWhatItDoesNotProvide) {
  EXPECT_EQ(WinCreateMsgQueue(0, 0), 0u);
  EXPECT_EQ(WinCreateWindow(HWND_OBJECT, "testClass", nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM, 0,
                            nullptr, nullptr),
            0u);  // no queue on this thread
  QMSG qmsg;
  EXPECT_FALSE(WinGetMsg(0, &qmsg, 0, 0, 0));
  {
    Desktop desktop(RefusingProc, "refusingClass");
    EXPECT_EQ(desktop.hwnd(), 0u);  // WM_CREATE answered true
    // The thread's queue exists although the window was refused, so a second one is turned down.
    EXPECT_EQ(WinCreateMsgQueue(desktop.hab(), 0), 0u);  // one queue per thread
    // Windows can only be made under HWND_OBJECT; the desktop as parent is refused.
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "refusingClass", nullptr, 0, 0, 0, 0, 0, 0,
                              HWND_BOTTOM, 0, nullptr, nullptr),
              0u);
    EXPECT_EQ(WinCreateWindow(HWND_OBJECT, "noSuchClass", nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM,
                              0, nullptr, nullptr),
              0u);
    EXPECT_FALSE(WinRegisterClass(desktop.hab(), "", RecordingProc, 0, 0));
  }
  EXPECT_FALSE(WinPostMsg(0x7FFFFFFF, WM_USER, nullptr, nullptr));
  EXPECT_FALSE(WinQueryWindowProcess(0x7FFFFFFF, nullptr, nullptr));
}

TEST(MessageQueue, ADestroyedWindowTakesItsQueuedBlocksAlong) {
  seen.clear();
  Desktop desktop(RecordingProc);
  // A second window of the same class shares this thread's queue, so one can be destroyed while
  // the other stays.
  HWND other = WinCreateWindow(HWND_OBJECT, "testClass", nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM,
                               0, nullptr, nullptr);
  ASSERT_NE(other, 0u);
  // Target 0 leaves the block not given to anyone, which is enough for a post between two windows
  // of one process.
  DDESTRUCT* block = TextBlock("item", 0, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(WinDdePostMsg(other, desktop.hwnd(), WM_DDE_REQUEST, block, 0));
  EXPECT_NE(SharedBlockSize(block), 0u);  // now the receiver's
  EXPECT_TRUE(WinDestroyWindow(other));
  // Nobody dispatched the message, so destroying the window has to free the block or it would
  // leak.
  EXPECT_EQ(SharedBlockSize(block), 0u);
  EXPECT_FALSE(WinDestroyWindow(other));
}

// --- conversations between processes ---------------------------------------------

// Server modes: "answer" takes up every conversation, prints what arrives
// and answers a request with WM_DDE_DATA asking for an ACK; "refuse" takes
// up none; "leave" takes one up and exits at once.
std::string serverMode;

// The first parameter carries the partner's window, and the second a names record or a block,
// depending on the message. A block that arrives belongs to this process and is freed here once
// its item name has been read.
MRESULT ServerProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const HWND client = HWNDFROMMP(mp1);
  auto* block = static_cast<DDESTRUCT*>(PVOIDFROMMP(mp2));
  switch (msg) {
    case WM_DDE_INITIATE: {
      auto* init = static_cast<DDEINIT*>(PVOIDFROMMP(mp2));
      // Printed before the mode is looked at, so a test can see that a refusing server was asked
      // too.
      Print(std::string("INITIATE ") + init->pszAppName + " " + init->pszTopic);
      if (serverMode == "refuse") return nullptr;
      WinDdeRespond(client, hwnd, init->pszAppName, init->pszTopic, nullptr);
      // Leaving through _Exit skips the destructor of Desktop, so no WM_DDE_TERMINATE is posted
      // and the client must notice the loss by itself.
      if (serverMode == "leave") std::_Exit(0);
      return MRFROMLONG(1);
    }
    case WM_DDE_REQUEST:
      Print(std::string("REQUEST ") + DDES_PSZITEMNAME(block));
      // The reply takes its item name from the request, so the request may be freed only after the
      // reply is built. The new block is given to the client inside TextBlock and then handed over
      // by the post.
      WinDdePostMsg(client, hwnd, WM_DDE_DATA,
                    TextBlock(DDES_PSZITEMNAME(block), DDE_FACKREQ, client, "done"), DDEPM_RETRY);
      DosFreeMem(block);
      return nullptr;
    case WM_DDE_ACK: {
      // "0x" and four digits with the NUL take seven of the eight bytes.
      char status[8];
      std::snprintf(status, sizeof status, "0x%04X", block->fsStatus);
      Print(std::string("ACK ") + status + " " + DDES_PSZITEMNAME(block));
      DosFreeMem(block);
      return nullptr;
    }
    case WM_DDE_TERMINATE:
      Print("TERMINATE");
      // A conversation closes only when both sides have posted WM_DDE_TERMINATE, so the server
      // answers the client's with one of its own.
      WinDdePostMsg(client, hwnd, WM_DDE_TERMINATE, nullptr, 0);
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// args: directory, application, mode
TORVISK_TEST_CHILD(dde_server) {
  // The directory setting belongs to one process, so the child sets it again to meet its parent in
  // the same place.
  platform::SetSemDirectoryForTesting(args.at(0));
  serverMode = args.at(2);
  Desktop desktop(ServerProc, "serverClass");
  // READY must follow the registration: a client that asks earlier would find no server.
  if (desktop.hwnd() == 0 || !WinDdeRegisterServer(desktop.hwnd(), args.at(1).c_str())) return 2;
  Print("READY");
  desktop.Run();
  return 0;
}

// Collects what the client window receives. Servers, apps and topics grow together, one entry for
// each answering server, and are filled before WinDdeInitiate returns, so tests read them without
// running the queue.
struct ClientLog {
  std::vector<HWND> servers;
  std::vector<std::string> apps;
  std::vector<std::string> topics;
  std::vector<QMSG> messages;
};
// Global because a window procedure is a plain function with no object to reach; SetUp empties it
// before each test.
ClientLog clientLog;

MRESULT ClientProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_DDE_INITIATEACK) {
    auto* init = static_cast<DDEINIT*>(PVOIDFROMMP(mp2));
    clientLog.servers.push_back(HWNDFROMMP(mp1));
    clientLog.apps.push_back(init->pszAppName);
    clientLog.topics.push_back(init->pszTopic);
    return MRFROMLONG(1);
  }
  if (msg >= WM_DDE_FIRST && msg <= WM_DDE_LAST) {
    // The message is kept with its block still allocated, so the test that takes it out decides
    // when to free the block.
    clientLog.messages.push_back(QMSG{hwnd, msg, mp1, mp2, 0, {0, 0}, 0});
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Gives each conversation test a directory of its own, used by this process and by the servers it
// starts, so servers registered elsewhere do not answer.
class DdeConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. It
    // creates the directory with mode 0700, open to its owner alone.
    char pattern[] = "/tmp/torvisk-dde-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    platform::SetSemDirectoryForTesting(dir_);
    clientLog = ClientLog{};
  }
  void TearDown() override {
    platform::SetSemDirectoryForTesting("");
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  ChildProcess StartServer(const std::string& app, const std::string& mode) {
    ChildProcess server = ChildProcess::Spawn("dde_server", {dir_, app, mode});
    // Waiting here means that the server is registered when the caller goes on.
    EXPECT_TRUE(server.WaitForLine("READY"));
    return server;
  }

  // Waits for the next DDE message to the client window.
  QMSG NextDdeMessage(Desktop& desktop) {
    // Messages logged earlier are handed out first without touching the queue. Otherwise other
    // messages are dispatched too, until ClientProc logs a DDE message.
    while (clientLog.messages.empty()) {
      QMSG qmsg;
      if (!WinGetMsg(desktop.hab(), &qmsg, 0, 0, 0)) break;
      WinDispatchMsg(desktop.hab(), &qmsg);
    }
    QMSG m = clientLog.messages.front();
    clientLog.messages.erase(clientLog.messages.begin());
    return m;
  }

  size_t SocketFiles() {
    size_t count = 0;
    // A directory that cannot be opened counts as holding no sockets.
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) count += std::strstr(e->d_name, ".sock") != nullptr;
    if (d) closedir(d);
    return count;
  }

  std::string dir_;
};

TEST_F(DdeConversation, RequestDataAndAcknowledgementCrossProcesses) {
  ChildProcess server = StartServer("TvTest", "answer");
  Desktop desktop(ClientProc, "clientClass");
  CONVCONTEXT context{};
  context.cb = sizeof context;
  // Application names are matched without regard to case.
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "Topic One", &context));
  EXPECT_TRUE(server.WaitForLine("INITIATE TVTEST Topic One"));
  ASSERT_EQ(clientLog.servers.size(), 1u);
  EXPECT_EQ(clientLog.apps[0], "TVTEST");
  EXPECT_EQ(clientLog.topics[0], "Topic One");
  const HWND partner = clientLog.servers[0];
  PID pid = 0;
  // The partner's window lives in another process, yet its handle must lead to that process id;
  // TextBlock relies on this to give blocks to the right one.
  ASSERT_TRUE(WinQueryWindowProcess(partner, &pid, nullptr));
  EXPECT_EQ(pid, static_cast<PID>(server.pid()));

  DDESTRUCT* request = TextBlock("the item", 0, partner);
  ASSERT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_REQUEST, request, DDEPM_RETRY));
  // A block that has been passed on must not be read or freed by the sender any more.
  EXPECT_EQ(SharedBlockSize(request), 0u);  // passed on, no longer ours
  EXPECT_TRUE(server.WaitForLine("REQUEST the item"));

  QMSG data = NextDdeMessage(desktop);
  ASSERT_EQ(data.msg, WM_DDE_DATA);
  EXPECT_EQ(HWNDFROMMP(data.mp1), partner);
  auto* block = static_cast<DDESTRUCT*>(data.mp2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->fsStatus, DDE_FACKREQ);
  EXPECT_STREQ(DDES_PSZITEMNAME(block), "the item");
  // An assertion, because the next line reads four bytes and must not run on a shorter block.
  ASSERT_EQ(block->cbData, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(DDES_PABDATA(block)), 4), "done");
  // The free succeeds only for a block this process owns, so the data came over as a block made on
  // this side.
  EXPECT_EQ(DosFreeMem(block), NO_ERROR);  // a block of the receiver's own

  ASSERT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_ACK,
                            TextBlock("the item", DDE_FACK | DDE_FRESPONSE, partner), 0));
  // DDE_FACK and DDE_FRESPONSE together print as 0x0011.
  EXPECT_TRUE(server.WaitForLine("ACK 0x0011 the item"));
  ASSERT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_TERMINATE, nullptr, 0));
  EXPECT_TRUE(server.WaitForLine("TERMINATE"));
  EXPECT_EQ(NextDdeMessage(desktop).msg, WM_DDE_TERMINATE);

  // Both sides have posted WM_DDE_TERMINATE: the conversation closes the
  // next time the queue waits.
  const HWND self = desktop.hwnd();
  // The delay leaves the queue empty, so WinGetMsg has to wait, which is when the conversation is
  // closed. The late message then ends that wait.
  std::thread later([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WinPostMsg(self, WM_USER, nullptr, nullptr);
  });
  QMSG qmsg;
  EXPECT_TRUE(WinGetMsg(desktop.hab(), &qmsg, 0, 0, 0));
  later.join();
  EXPECT_FALSE(WinQueryWindowProcess(partner, nullptr, nullptr));
}

TEST_F(DdeConversation, AMessageQueuedBeforeTheEndCanStillBeAnswered) {
  ChildProcess server = StartServer("TVTEST", "answer");
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "T", nullptr));
  ASSERT_EQ(clientLog.servers.size(), 1u);
  const HWND partner = clientLog.servers[0];
  ASSERT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_REQUEST,
                            TextBlock("late", 0, partner), 0));
  // The client ends its side before reading the reply, so both sides will have posted their
  // terminate while the data still lies unread.
  ASSERT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_TERMINATE, nullptr, 0));
  EXPECT_TRUE(server.WaitForLine("TERMINATE"));  // data, then its own terminate, sent
  QMSG data = NextDdeMessage(desktop);
  ASSERT_EQ(data.msg, WM_DDE_DATA);
  DosFreeMem(data.mp2);
  // The acknowledgement must still get through: the server's terminate is queued behind the data
  // and has not been read yet.
  EXPECT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_ACK,
                            TextBlock("late", DDE_FACK | DDE_FRESPONSE, partner), 0));
  EXPECT_TRUE(server.WaitForLine("ACK 0x0011 late"));
  EXPECT_EQ(NextDdeMessage(desktop).msg, WM_DDE_TERMINATE);
}

TEST_F(DdeConversation, ABlockMustHaveBeenGivenToThePartner) {
  ChildProcess server = StartServer("TVTEST", "answer");
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "T", nullptr));
  ASSERT_EQ(clientLog.servers.size(), 1u);
  const HWND partner = clientLog.servers[0];

  // Target 0 means that the block is given to nobody, so a post to another process has to fail.
  DDESTRUCT* kept = TextBlock("kept", 0, 0);
  EXPECT_FALSE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_REQUEST, kept, DDEPM_NOFREE));
  EXPECT_NE(SharedBlockSize(kept), 0u);  // DDEPM_NOFREE: still the sender's
  EXPECT_FALSE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_REQUEST, kept, 0));
  EXPECT_EQ(SharedBlockSize(kept), 0u);  // otherwise gone on every outcome
  // Only DDE messages, only from the window of the conversation.
  EXPECT_FALSE(WinDdePostMsg(partner, desktop.hwnd(), WM_USER, nullptr, 0));
  // The partner's handle as sender is refused, since that window belongs to the other process.
  EXPECT_FALSE(WinDdePostMsg(partner, partner, WM_DDE_TERMINATE, nullptr, 0));

  // A proper post still works, so the refusals above did not end the conversation.
  DDESTRUCT* given = TextBlock("given", 0, partner);
  EXPECT_TRUE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_REQUEST, given, 0));
  EXPECT_TRUE(server.WaitForLine("REQUEST given"));
}

TEST_F(DdeConversation, EveryServerOfTheApplicationIsAsked) {
  ChildProcess first = StartServer("TVTEST", "answer");
  ChildProcess second = StartServer("TVTEST", "answer");
  ChildProcess refusing = StartServer("TVTEST", "refuse");
  ChildProcess otherApp = StartServer("TVOTHER", "answer");
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "T", nullptr));
  EXPECT_TRUE(refusing.WaitForLine("INITIATE TVTEST T"));
  // Four servers run, but one refuses and one serves another application, which leaves two
  // answers.
  ASSERT_EQ(clientLog.servers.size(), 2u);
  std::vector<PID> pids;
  for (HWND s : clientLog.servers) {
    PID pid = 0;
    WinQueryWindowProcess(s, &pid, nullptr);
    pids.push_back(pid);
  }
  // The order in which servers answer is not part of the test, so both lists are sorted before
  // they are compared.
  std::sort(pids.begin(), pids.end());
  std::vector<PID> expected{static_cast<PID>(first.pid()), static_cast<PID>(second.pid())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pids, expected);
}

TEST_F(DdeConversation, NobodyAnswersWhenNoServerIsRegistered) {
  Desktop desktop(ClientProc, "clientClass");
  // True means that the question was put, not that anyone took it up; the empty list of servers
  // tells that.
  EXPECT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVNOBODY", "T", nullptr));
  EXPECT_TRUE(clientLog.servers.empty());
  // A wrong call is refused outright.
  EXPECT_FALSE(WinDdeInitiate(desktop.hwnd(), "../x", "T", nullptr));
  // A missing topic and an unknown window fail, and so do application names with a slash or of 65
  // letters.
  EXPECT_FALSE(WinDdeInitiate(desktop.hwnd(), "TVTEST", nullptr, nullptr));
  EXPECT_FALSE(WinDdeInitiate(0x7FFFFFFF, "TVTEST", "T", nullptr));
  EXPECT_FALSE(WinDdeRegisterServer(desktop.hwnd(), "a/b"));
  EXPECT_FALSE(WinDdeRegisterServer(desktop.hwnd(), std::string(65, 'A').c_str()));
}

TEST_F(DdeConversation, AServerOnTheClientsOwnThreadAnswersToo) {
  // The server procedure runs in this process here, so its mode is set directly and not through a
  // child's arguments.
  serverMode = "answer";
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinRegisterClass(desktop.hab(), "serverClass", ServerProc, 0, 0));
  HWND server = WinCreateWindow(HWND_OBJECT, "serverClass", nullptr, 0, 0, 0, 0, 0, 0,
                                HWND_BOTTOM, 0, nullptr, nullptr);
  ASSERT_NE(server, 0u);
  ASSERT_TRUE(WinDdeRegisterServer(server, "TVSELF"));
  // Print writes to the test's own standard output this time, so it is captured. The exact
  // comparison below also shows that the window was asked just once.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVSELF", "T", nullptr));
  ASSERT_EQ(clientLog.servers.size(), 1u);
  PID pid = 0;
  EXPECT_TRUE(WinQueryWindowProcess(clientLog.servers[0], &pid, nullptr));
  EXPECT_EQ(pid, static_cast<PID>(getpid()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "INITIATE TVSELF T\n");
  EXPECT_TRUE(WinDestroyWindow(server));
  EXPECT_EQ(SocketFiles(), 0u);  // the registration ended with the window
}

TEST_F(DdeConversation, ASocketLeftByADeadServerIsRemoved) {
  {
    ChildProcess server = StartServer("TVTEST", "answer");
    EXPECT_EQ(SocketFiles(), 1u);
    // SIGKILL leaves the server no chance to remove its socket file.
    server.Kill(SIGKILL);
    // The process must be gone before the client asks, or its socket might still accept a
    // connection.
    server.WaitExit();
  }
  Desktop desktop(ClientProc, "clientClass");
  // Asking is what removes the stale file: the call succeeds, finds nobody and leaves no socket
  // behind.
  EXPECT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "T", nullptr));
  EXPECT_TRUE(clientLog.servers.empty());
  EXPECT_EQ(SocketFiles(), 0u);
}

TEST_F(DdeConversation, APartnerThatGoesAwayEndsTheConversation) {
  ChildProcess server = StartServer("TVTEST", "leave");
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "T", nullptr));
  ASSERT_EQ(clientLog.servers.size(), 1u);
  const HWND partner = clientLog.servers[0];
  // Once the server has exited it can send nothing more, so the end that follows has to come from
  // the lost connection.
  server.WaitExit();
  // The server never posted this message; the client's side supplies it in the partner's name, so
  // a window sees the same end as after an orderly close.
  QMSG end = NextDdeMessage(desktop);
  EXPECT_EQ(end.msg, WM_DDE_TERMINATE);
  EXPECT_EQ(HWNDFROMMP(end.mp1), partner);
  EXPECT_FALSE(WinQueryWindowProcess(partner, nullptr, nullptr));
  EXPECT_FALSE(WinDdePostMsg(partner, desktop.hwnd(), WM_DDE_TERMINATE, nullptr, 0));
}

TEST_F(DdeConversation, AServerSurvivesPeersThatSendNonsense) {
  ChildProcess server = StartServer("TVTEST", "answer");
  const std::vector<std::string> sockets = torvisk::dde::RegisteredServers("TVTEST");
  ASSERT_EQ(sockets.size(), 1u);
  // Opens a bare connection to the server's socket, past the window functions, so frames can be
  // sent that those would refuse to build.
  auto raw = [&] {
    PID pid;
    return torvisk::dde::ConnectToServer(sockets[0], &pid);
  };
  {
    torvisk::platform::UniqueFd junk = raw();
    ASSERT_TRUE(junk.valid());
    const char bytes[] = "not a frame at all";
    // The connection closes at the end of this block. The server must drop it without printing,
    // which the strict line order at the end proves.
    ASSERT_GT(send(junk.get(), bytes, sizeof bytes, 0), 0);
  }
  {
    // A conversation that goes on with a block whose item lies outside it.
    torvisk::platform::UniqueFd bad = raw();
    torvisk::dde::Frame offer;
    offer.kind = torvisk::dde::FrameKind::kInitiate;
    offer.payload = torvisk::dde::EncodeNames("TVTEST", "BAD", nullptr, 0);
    ASSERT_TRUE(torvisk::dde::SendFrame(bad.get(), offer));
    EXPECT_TRUE(server.WaitForLine("INITIATE TVTEST BAD"));
    torvisk::dde::Frame request;
    request.msg = WM_DDE_REQUEST;
    // The item offset of 200 lies far outside the 16 bytes that the payload will have.
    DDESTRUCT head{0, 0, DDEFMT_TEXT, 200, 0};
    request.payload.resize(sizeof head + 4);
    std::memcpy(request.payload.data(), &head, sizeof head);
    ASSERT_TRUE(torvisk::dde::SendFrame(bad.get(), request));
  }
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "GOOD", nullptr));
  ASSERT_EQ(clientLog.servers.size(), 1u);
  ASSERT_TRUE(WinDdePostMsg(clientLog.servers[0], desktop.hwnd(), WM_DDE_REQUEST,
                            TextBlock("fine", 0, clientLog.servers[0]), 0));
  // The bad block never reached the window, which learnt instead that the
  // conversation had ended; the next request it sees is this one.
  std::string line;
  // Lines are read one by one, not searched for, so an unexpected line from the bad connections
  // would fail the test.
  ASSERT_TRUE(server.ReadLine(&line));
  EXPECT_EQ(line, "TERMINATE");
  ASSERT_TRUE(server.ReadLine(&line));
  EXPECT_EQ(line, "INITIATE TVTEST GOOD");
  ASSERT_TRUE(server.ReadLine(&line));
  EXPECT_EQ(line, "REQUEST fine");
}

TEST_F(DdeConversation, APeerOfAnotherUserIsTurnedAway) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ChildProcess server = StartServer("TVTEST", "answer");
  const std::vector<std::string> sockets = torvisk::dde::RegisteredServers("TVTEST");
  ASSERT_EQ(sockets.size(), 1u);
  // Let the other user reach the socket at all; the peer check must refuse.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(sockets[0].c_str(), 0666), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path always ends with a NUL.
    std::strncpy(address.sun_path, sockets[0].c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
    torvisk::dde::Frame offer;
    offer.kind = torvisk::dde::FrameKind::kInitiate;
    offer.payload = torvisk::dde::EncodeNames("TVTEST", "INTRUDER", nullptr, 0);
    if (!torvisk::dde::SendFrame(fd, offer)) _exit(0);  // already closed on us
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // End of stream or an error means that the server closed the connection, the result wanted.
    // Any bytes received are an answer and give 12, apart from 10 and 11 for a failed setup. _exit
    // keeps the forked copy from running the test program's own cleanup.
    _exit(n == 0 || n < 0 ? 0 : 12);  // closed without an answer
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The directory goes back to 0700 before this process uses it for its own conversation.
  chmod(dir_.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The server never heard of it, and still serves its own user.
  Desktop desktop(ClientProc, "clientClass");
  ASSERT_TRUE(WinDdeInitiate(desktop.hwnd(), "TVTEST", "OWN", nullptr));
  std::string line;
  // The first line after READY names the topic OWN, so INTRUDER never reached the server's window.
  ASSERT_TRUE(server.ReadLine(&line));
  EXPECT_EQ(line, "INITIATE TVTEST OWN");
}

TEST_F(DdeConversation, AnUnfitDirectoryIsRefused) {
  Desktop desktop(ClientProc, "clientClass");
  const std::string link = dir_ + "/link";
  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  // mkdir applies the umask to its mode, so chmod makes sure that the directory really is 0755.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  // The link leads to a directory that is accepted by itself, so a refusal can only be due to the
  // link.
  ASSERT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
  for (const std::string& path : {link, open}) {
    SCOPED_TRACE(path);
    platform::SetSemDirectoryForTesting(path);
    EXPECT_FALSE(WinDdeRegisterServer(desktop.hwnd(), "TVTEST"));
  }
  const std::string fresh = dir_ + "/fresh";
  platform::SetSemDirectoryForTesting(fresh);
  // The directory does not exist yet: registering creates it, with access for its owner alone.
  EXPECT_TRUE(WinDdeRegisterServer(desktop.hwnd(), "TVTEST"));
  struct stat st;
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace torvisk::test
