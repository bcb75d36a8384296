// SPDX-License-Identifier: MIT
// OpenNetscapeWindow through the real regina: the DDE conversations with a
// running browser (a fake one: this binary, run under the name `netscape`),
// the start of a browser when none runs, and the argument checks.
//
// Everything that needs a netscape process present or absent is in this one
// binary; a lock file keeps runs from several build trees apart.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "netscape_item_fields.h"
#include "platform/dde/pm_windows.h"
#include "platform/dde/shared_memory.h"
#include "proc_text.h"
#include "regina_runner.h"

namespace torvisk::test {
namespace {

// ---------------------------------------------------------------------------
// The fake browser: a DDE server "NETSCAPE" printing one line for every
// conversation offered, request, acknowledgement and termination received.
//   --reply-data   answer each request with WM_DDE_DATA asking for an ACK
//   --refuse       take up no conversation
//   --only TOPIC   take up conversations of that topic only

struct FakeOptions {
  // Without it a request is printed and freed but gets no answer.
  bool replyData = false;
  bool refuse = false;
  std::string onlyTopic;
};
// Filled from the command line before the window exists; after that the window procedure only
// reads it.
FakeOptions fakeOptions;
// DDE messages after the initiate carry only the partner's window handle, so the topic is
// remembered here. Entries are not erased; a new conversation from the same handle overwrites the
// old topic, and an unknown handle yields an empty one.
std::map<HWND, std::string> fakeTopics;  // partner window -> topic

// The flush matters because stdout is normally a pipe to the test, where lines would otherwise sit
// in the buffer while the parent waits for them.
void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The tests compare this text literally, so a change of layout breaks their expected lines. The
// item goes last because it may hold commas and spaces; tests take everything after "item=", which
// does not match the earlier "itemoff=".
std::string DescribeBlock(DDESTRUCT* block) {
  if (block == nullptr) return "no-block";
  char status[16];
  std::snprintf(status, sizeof status, "0x%04X", block->fsStatus);
  std::ostringstream out;
  out << "status=" << status << " format=" << block->usFormat << " cb=" << block->cbData
      << " itemoff=" << block->offszItemName << " dataoff=" << block->offabData
      << " size=" << torvisk::dde::SharedBlockSize(block) << " item=" << DDES_PSZITEMNAME(block);
  return out.str();
}

// Builds one giveable block holding the header, the item name and the data, in that order. For
// item "0x0,0x0" and a 12-byte header, the name takes 8 bytes with its zero, the data starts at
// offset 20 and the block is 25 bytes long.
void PostDataReply(HWND self, HWND client, const char* item) {
  const char data[] = "done";
  const size_t itemBytes = std::strlen(item) + 1;
  const size_t size = sizeof(DDESTRUCT) + itemBytes + sizeof data;
  void* memory = nullptr;
  // A nonzero return code means failure; the request then simply goes unanswered.
  if (DosAllocSharedMem(&memory, nullptr, size, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE))
    return;
  // The block belongs to this process until it is given away, so the client's process must get
  // access before the message that points to the block is posted.
  PID pid = 0;
  WinQueryWindowProcess(client, &pid, nullptr);
  DosGiveSharedMem(memory, pid, PAG_READ | PAG_WRITE);
  auto* block = static_cast<DDESTRUCT*>(memory);
  block->cbData = sizeof data;
  // This flag is what makes the client owe a WM_DDE_ACK, which the window procedure then prints as
  // an "ACK" line.
  block->fsStatus = DDE_FACKREQ;
  block->usFormat = DDEFMT_TEXT;
  block->offszItemName = sizeof(DDESTRUCT);
  block->offabData = static_cast<uint16_t>(sizeof(DDESTRUCT) + itemBytes);
  std::memcpy(DDES_PSZITEMNAME(block), item, itemBytes);
  std::memcpy(DDES_PABDATA(block), data, sizeof data);
  // The block is not freed here after posting: in DDE the receiver of the message disposes of it.
  WinDdePostMsg(client, self, WM_DDE_DATA, block, DDEPM_RETRY);
}

// The second parameter points to a DDEINIT for an initiate and to a DDESTRUCT for the other DDE
// messages. The cast to `block` is made up front, but the pointer is used only in the cases where
// it fits.
MRESULT FakeNetscapeProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const HWND partner = HWNDFROMMP(mp1);
  auto* block = static_cast<DDESTRUCT*>(PVOIDFROMMP(mp2));
  switch (msg) {
    case WM_DDE_INITIATE: {
      auto* init = static_cast<DDEINIT*>(PVOIDFROMMP(mp2));
      const std::string topic = init->pszTopic;
      // With no --only given, `onlyTopic` is empty and every topic passes. Refusing means
      // returning without WinDdeRespond, so the client sees no server; the printed line still
      // proves that the offer arrived.
      if (fakeOptions.refuse || (!fakeOptions.onlyTopic.empty() && topic != fakeOptions.onlyTopic)) {
        Print("REFUSED " + std::string(init->pszAppName) + " " + topic);
        return nullptr;
      }
      Print("INITIATE " + std::string(init->pszAppName) + " " + topic + " context=" +
          std::to_string(init->pContext ? init->pContext->cb : 0));
      // Stored before the response, so that requests following it can be labelled with their
      // topic.
      fakeTopics[partner] = topic;
      WinDdeRespond(partner, hwnd, init->pszAppName, init->pszTopic, nullptr);
      return MRFROMLONG(1);
    }
    case WM_DDE_REQUEST:
      // The order of the next steps counts: the reply copies the item name out of the request
      // block, so the block may be freed only after PostDataReply has returned.
      Print("REQUEST " + fakeTopics[partner] + " " + DescribeBlock(block));
      if (fakeOptions.replyData && block != nullptr)
        PostDataReply(hwnd, partner, DDES_PSZITEMNAME(block));
      if (block != nullptr) DosFreeMem(block);
      return nullptr;
    case WM_DDE_ACK:
      Print("ACK " + fakeTopics[partner] + " " + DescribeBlock(block));
      // The receiver owns the block of an acknowledgement too, so it is released once its contents
      // are printed.
      if (block != nullptr) DosFreeMem(block);
      return nullptr;
    case WM_DDE_TERMINATE:
      Print("TERMINATE " + fakeTopics[partner]);
      if (block != nullptr) DosFreeMem(block);
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Runs in the child process that RunningFake spawns. Exit codes 2 and 3 tell a failed class
// registration from a failed window or server registration; 0 means that the message loop ended
// through WM_QUIT, which RunningFake's destructor expects.
TORVISK_TEST_CHILD(fake_netscape) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--reply-data") fakeOptions.replyData = true;
    if (args[i] == "--refuse") fakeOptions.refuse = true;
    // The increment consumes the topic, so it is not looked at as an option itself. A trailing
    // --only without a value is ignored.
    if (args[i] == "--only" && i + 1 < args.size()) fakeOptions.onlyTopic = args[++i];
  }
  // SIGTERM ends the message loop, so the server's socket goes with it.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Must come before other threads are started, because they inherit the mask. If SIGTERM were
  // left unblocked in some thread, its default action could kill the process before sigwait picks
  // it up.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!WinRegisterClass(hab, "fakeNetscape", FakeNetscapeProc, 0, 0)) return 2;
  HWND hwnd = WinCreateWindow(HWND_OBJECT, "fakeNetscape", nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM,
                              0, nullptr, nullptr);
  if (hwnd == 0 || !WinDdeRegisterServer(hwnd, "NETSCAPE")) return 3;
  // Turns the signal into an ordinary message: sigwait returns in this thread, WM_QUIT is posted,
  // and the main thread's WinGetMsg returns false and goes on to the cleanup.
  std::thread stopper([hwnd, term] {
    int signal = 0;
    sigwait(&term, &signal);
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
  });
  // Destroying a joinable std::thread ends the program, and joining could block forever if the
  // loop ended without a SIGTERM.
  stopper.detach();
  // Printed only after the server is registered, so a script started after this line finds it.
  Print("READY");
  QMSG qmsg;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  WinDestroyWindow(hwnd);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}

// ---------------------------------------------------------------------------

std::string RexxQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // Inside a single-quoted Rexx string a quote is written twice: it's becomes 'it''s'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Runs `say <expression>` in a fresh regina with the package loaded.
ReginaResult Say(const std::string& expression, const std::string& before = "") {
  // `before` runs after the package is loaded and ahead of the call. Tests use it for
  // SemReturnValidAlways 'YES', with which a bad call yields its error text as the result; without
  // it the call raises a syntax error.
  return RunReginaScript(LoadPackagePrologue() + before + "say " + expression + "\n");
}

// Strips line ends only; trailing blanks stay and count in comparisons.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Polls for a line that the writer puts last, so that true means the lines before it are there as
// well. The mere existence of the file would not show that.
bool WaitForFile(const std::string& path, const std::string& lastLine, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew on each round: a file that does not exist yet just yields no lines, and one that
    // has grown is read from its start.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
      if (line == lastLine) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A missing file gives an empty vector, which is why most callers assert the size before they
// index.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Until no process has a name beginning with netscape: a recorder that has exited stays in
// the process table until init has reaped it, and would count as a browser.
bool WaitUntilNoNetscapeProcess(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool found = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
      // Names that are not numbers, such as "self" or "meminfo", convert to 0 and are skipped.
      if (std::atoi(entry->d_name) <= 0) continue;
      std::ifstream comm("/proc/" + std::string(entry->d_name) + "/comm");
      std::string name;
      // A process may vanish between readdir and the open; getline then fails and it is not
      // counted. The prefix test also covers netscape.bin and netscape2, which some tests run.
      found = found || (std::getline(comm, name) && name.rfind("netscape", 0) == 0);
    }
    if (proc) closedir(proc);
    if (!found) return true;
    // Tested after the scan, so even a timeout of 0 looks at the process table once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The suite shares a lock, a work directory and three copies of this binary under different names;
// these last from SetUpTestSuite to TearDownTestSuite. Each test starts only when no netscape
// process is left, then chooses what the caller can find: a process in the table, a DDE server
// that answers or refuses, and a recorder on PATH.
class NetscapeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Test runs of other build trees use the same user directory and the
    // same process table: one at a time.
    const std::string lockPath = "/tmp/torvisk-netscape-tests-" + std::to_string(geteuid()) + ".lock";
    // Close-on-exec keeps the descriptor out of the programs started later. A flock lasts as long
    // as any copy of the descriptor is open, so a lingering child would otherwise hold up the next
    // run.
    lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd_, 0);
    // Blocks until a run that holds the lock has finished.
    ASSERT_EQ(flock(lockFd_, LOCK_EX), 0);

    char pattern[] = "/tmp/torvisk-netscape-XXXXXX";
    // mkdtemp replaces the X characters in `pattern` itself, so it must be a writable array and is
    // read only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDir_ = pattern;
    // The fake must run as a program file named netscape.
    fakeProgram_ = workDir_ + "/netscape";
    char self[4096];
    // readlink writes no terminating zero; one byte is kept back for the one stored below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    for (const char* name : {"netscape", "netscape.bin", "netscape2"}) {
      const std::string program = workDir_ + "/" + name;
      // A hard link is enough where it works; it fails across file systems, for example when /tmp
      // is a separate mount, and then the binary is copied.
      if (link(self, program.c_str()) != 0) {
        std::ifstream src(self, std::ios::binary);
        std::ofstream dst(program, std::ios::binary);
        dst << src.rdbuf();
        // Closed before anything runs the copy: Linux refuses to execute a file that is still open
        // for writing. The chmod is needed because a newly written file has no execute bit.
        dst.close();
        ASSERT_EQ(chmod(program.c_str(), 0700), 0);
      }
    }
    originalPath_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  }

  static void TearDownTestSuite() {
    // Joins the directories so that the quotes added below close around each one: /tmp/a and
    // /tmp/b become '/tmp/a' '/tmp/b'. After this `workDir_` is no longer a usable path.
    for (const std::string& dir : otherDirs_) workDir_ += "' '" + dir;
    std::string command = "rm -rf '" + workDir_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", workDir_.c_str());
    // Closing the descriptor releases the lock, so this comes after the removal.
    if (lockFd_ >= 0) close(lockFd_);
  }

  // An earlier test's recorder or fake still in the process table would be taken for a running
  // browser and change what the call does.
  void SetUp() override { ASSERT_TRUE(WaitUntilNoNetscapeProcess(10000)); }

  void TearDown() override {
    // Tests change these variables in the test process itself, so they would carry over into the
    // next test.
    setenv("PATH", originalPath_.c_str(), 1);
    unsetenv("TORVISK_FAKE_RECORD");
  }

  // The fake browser for the length of a scope; it stops cleanly at its end.
  class RunningFake {
   public:
    // An empty `program` means the copy named netscape; the other names serve the tests about
    // which process counts as a browser.
    explicit RunningFake(std::vector<std::string> options, const std::string& program = "") {
      std::vector<std::string> argv{program.empty() ? fakeProgram_ : program,
                                    "--torvisk-child=fake_netscape"};
      argv.insert(argv.end(), options.begin(), options.end());
      process_ = ChildProcess::SpawnCommand(argv);
      // Waiting here guarantees a registered server before the test calls regina. It also consumes
      // the READY line, so the first line a test reads is the first DDE message.
      EXPECT_TRUE(process_.WaitForLine("READY"));
    }
    ~RunningFake() {
      // The exit code is checked as well as awaited: a fake that crashed, or that died of the
      // signal instead of leaving its loop, fails the test.
      process_.Kill(SIGTERM);
      EXPECT_EQ(process_.WaitExit(), 0);
    }
    bool ReadLine(std::string* line, int timeoutMs) { return process_.ReadLine(line, timeoutMs); }

   private:
    ChildProcess process_;
  };

  static std::unique_ptr<RunningFake> StartFake(std::vector<std::string> options = {}) {
    return std::make_unique<RunningFake>(std::move(options));
  }

  // Lines of the fake up to and including the first that starts with `last`.
  static std::vector<std::string> LinesThrough(const std::unique_ptr<RunningFake>& fake,
                                               const std::string& last) {
    std::vector<std::string> lines;
    std::string line;
    // Also ends when no further line comes, so the result may lack `last`, or be empty; callers
    // have to check the final line.
    while (fake->ReadLine(&line, 10000)) {
      lines.push_back(line);
      if (line.rfind(last, 0) == 0) break;
    }
    return lines;
  }

  // A directory holding only a recording stand-in named `program`, first on
  // PATH. The stand-in writes its arguments to the returned file.
  static std::string InstallRecorder(const std::string& dirName, const std::string& program) {
    const std::string dir = workDir_ + "/" + dirName;
    mkdir(dir.c_str(), 0700);
    const std::string script = dir + "/" + program;
    // The stream is a temporary, so the script is closed at the end of the statement and can be
    // executed. It names /bin/sh by its full path and uses only printf, a builtin in common
    // shells, so it also works when PATH holds nothing but this directory. END is written last, as
    // the mark WaitForFile looks for.
    std::ofstream(script) << "#!/bin/sh\n"
                             "{ printf 'argc=%s\\n' \"$#\"\n"
                             "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                             "  printf 'ppid-was-caller=%s\\n' \"$PPID\"\n"
                             "  printf 'END\\n'; } > \"$TORVISK_FAKE_RECORD\"\n";
    chmod(script.c_str(), 0700);
    const std::string record = dir + "/record.txt";
    // Several tests take the absence of this file as proof that no browser was started, so an old
    // one must not survive.
    unlink(record.c_str());
    setenv("TORVISK_FAKE_RECORD", record.c_str(), 1);
    return record;
  }

  // A copy of sleep named `program` in a folder every user may enter,
  // started behind the `prefix` command (empty: directly); returns once
  // the process runs it.
  static ChildProcess StartProgramAs(const std::string& dirName, const std::string& program,
                                     std::vector<std::string> prefix) {
    // A directory apart from `workDir_` is needed, because mkdtemp makes that one accessible to
    // its owner only.
    char pattern[] = "/tmp/torvisk-netscape-other-XXXXXX";
    const std::string dir = mkdtemp(pattern) ? pattern : "";
    EXPECT_FALSE(dir.empty()) << dirName;
    chmod(dir.c_str(), 0755);
    const std::string path = dir + "/" + program;
    {
      // The block closes both streams before the program is run.
      std::ifstream in("/usr/bin/sleep", std::ios::binary);
      std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    chmod(path.c_str(), 0755);
    otherDirs_.push_back(dir);
    // With an empty prefix the command is just the copy and "600"; with setpriv in front, the copy
    // becomes the command that setpriv executes.
    prefix.insert(prefix.end(), {path, "600"});
    ChildProcess child = ChildProcess::SpawnCommand(prefix);
    // setpriv replaces itself with the program, so the process id stays the same while this link
    // changes from setpriv's file to the copy.
    const std::string exe = "/proc/" + std::to_string(child.pid()) + "/exe";
    // At most about 5 seconds, 2500 rounds of 2 ms. Returning earlier could let the caller look at
    // the process while it still has its former name. The buffer is zeroed and one byte is held
    // back, so `target` is always terminated.
    for (int i = 0; i < 2500; ++i) {
      char target[4096] = {};
      if (readlink(exe.c_str(), target, sizeof target - 1) > 0 && path == target) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return child;
  }

  static int lockFd_;
  static std::vector<std::string> otherDirs_;
  static std::string workDir_;
  static std::string fakeProgram_;
  static std::string originalPath_;
};

// Stays -1 if the lock file could not be opened, which TearDownTestSuite checks before closing.
int NetscapeTest::lockFd_ = -1;
std::vector<std::string> NetscapeTest::otherDirs_;
std::string NetscapeTest::workDir_;
std::string NetscapeTest::fakeProgram_;
std::string NetscapeTest::originalPath_;

// --- with the browser running ----------------------------------------------

struct ItemCase {
  const char* call;
  const char* activateItem;
  // Seven comma-separated fields: the URL is the first, the window choice the third and "0x0" the
  // fourth; the others are empty.
  const char* openUrlItem;
};

TEST_F(NetscapeTest, SendsActivateThenOpenUrlWithTheItemsOfTheWindowChoice) {
  const ItemCase cases[] = {
      {"OpenNetscapeWindow('x')", "0x0,0x0", "x,,0x0,0x0,,,"},
      {"OpenNetscapeWindow('x', 'NEW')", "0x0,0x0", "x,,0x0,0x0,,,"},
      {"OpenNetscapeWindow('x', 'new')", "0x0,0x0", "x,,0x0,0x0,,,"},
      {"OpenNetscapeWindow('x', 'OLD')", "0xFFFFFFFF,0x0", "x,,0xFFFFFFFF,0x0,,,"},
      {"OpenNetscapeWindow('x', 'old')", "0xFFFFFFFF,0x0", "x,,0xFFFFFFFF,0x0,,,"},
      // An omitted second argument is read as NEW, the default. (Regina
      // drops a trailing omitted argument; a null one reads the same.)
      {"OpenNetscapeWindow('x',)", "0x0,0x0", "x,,0x0,0x0,,,"},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.call);
    // A new fake for each case, so that no line of the previous call can be left over in its
    // output.
    auto fake = StartFake();
    ReginaResult r = Say(c.call);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Trimmed(r.output), "0");
    // The expected size is a 12-byte header, the item and its zero byte: "0x0,0x0" gives 12 + 7 +
    // 1 = 20 and "x,,0x0,0x0,,," gives 12 + 13 + 1 = 26.
    auto block = [](const std::string& item) {
      return "status=0x0000 format=1 cb=0 itemoff=12 dataoff=0 size=" +
             std::to_string(12 + item.size() + 1) + " item=" + item;
    };
    // The whole sequence is compared, so this also requires that the first conversation is ended
    // before the second is offered, and that nothing extra is sent.
    std::vector<std::string> expected{
        "INITIATE NETSCAPE WWW_Activate context=24",
        "REQUEST WWW_Activate " + block(c.activateItem),
        "TERMINATE WWW_Activate",
        "INITIATE NETSCAPE WWW_OpenURL context=24",
        "REQUEST WWW_OpenURL " + block(c.openUrlItem),
        "TERMINATE WWW_OpenURL",
    };
    EXPECT_EQ(LinesThrough(fake, "TERMINATE WWW_OpenURL"), expected);
  }
}

TEST_F(NetscapeTest, AUrlWithCommasOrQuotesChoosesNoFieldOfTheRequest) {
  struct {
    std::string url;
    const char* window;
    std::string item;  // "": only the fields are judged
  } cases[] = {
      {"http://h/?a=1,,0xDEAD,0x7,evil,,", "NEW", "\"http://h/?a=1,,0xDEAD,0x7,evil,,\",,0x0,0x0,,,"},
      {"http://h/?a=1,,0xDEAD,0x7,evil,,", "OLD", ""},
      {"http://h/\"q\",x", "NEW", "\"http://h/\\\"q\\\",x\",,0x0,0x0,,,"},
      {"http://h/a\\b,c\\", "NEW", ""},
      {"\"http://h/\"", "OLD", ""},
      // With neither, a backslash is an ordinary character and the URL is
      // sent as it is.
      {"http://h/a\\b", "NEW", "http://h/a\\b,,0x0,0x0,,,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.window);
    auto fake = StartFake();
    EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow(" + RexxQuoted(c.url) + ", '" + c.window + "')").output),
              "0");
    std::vector<std::string> lines = LinesThrough(fake, "REQUEST WWW_OpenURL");
    ASSERT_FALSE(lines.empty());
    // Reading may have stopped for want of lines; without this check some other line would be cut
    // up as if it were the request.
    ASSERT_EQ(lines.back().rfind("REQUEST WWW_OpenURL", 0), 0u) << lines.back();
    const std::string item = lines.back().substr(lines.back().find("item=") + 5);
    if (!c.item.empty()) {
      EXPECT_EQ(item, c.item);
    }
    const std::string window = std::string(c.window) == "NEW" ? "0x0" : "0xFFFFFFFF";
    // Reads the item back into fields. With the first URL, a missing quote would put parts of the
    // URL such as 0xDEAD into the later fields; here the third must still be the window choice.
    EXPECT_EQ(NetscapeItemFields(item), (std::vector<std::string>{c.url, "", window, "0x0", "", "", ""}))
        << item;
  }
}

TEST_F(NetscapeTest, AUrlWithANulIsRefusedAndNothingIsSentOrStarted) {
  const std::string record = InstallRecorder("nul", "netscape");
  setenv("PATH", (workDir_ + "/nul:" + originalPath_).c_str(), 1);
  {
    auto fake = StartFake();
    // '00'x is a Rexx hex literal for a single zero byte, joined into the middle of the URL.
    ReginaResult r = Say("OpenNetscapeWindow('http://h/' || '00'x || 'x')",
                         "call SemReturnValidAlways 'YES'\n");
    EXPECT_EQ(Trimmed(r.output),
              "ERROR: SEM1000E: OPENNETSCAPEWINDOW requires one parameter: the URL to open.  "
              "Optionally may also specify whether to open a new window [NEW] (default) or not "
              "[OLD].");
    std::string line;
    EXPECT_FALSE(fake->ReadLine(&line, 300)) << line;
  }
  // The second half needs an empty process table, so that the call takes the path that starts a
  // browser.
  ASSERT_TRUE(WaitUntilNoNetscapeProcess(10000));
  EXPECT_EQ(Say("OpenNetscapeWindow('x' || '00'x, 'OLD')", "call SemReturnValidAlways 'YES'\n")
                .output.rfind("ERROR: SEM1000E: ", 0),
            0u);
  // A started browser runs on its own, so it gets time to write its record before the absence of
  // the file is taken as proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  struct stat st;
  EXPECT_NE(stat(record.c_str(), &st), 0) << "a browser was started";
}

TEST_F(NetscapeTest, AcknowledgesADataReplyThatAsksForIt) {
  auto fake = StartFake({"--reply-data"});
  ReginaResult r = Say("OpenNetscapeWindow('http://example.org/')");
  EXPECT_EQ(Trimmed(r.output), "0");
  // The reply to the first request reaches the window before WM_QUIT; the
  // acknowledgement names the same item.
  std::vector<std::string> lines = LinesThrough(fake, "ACK WWW_Activate");
  ASSERT_FALSE(lines.empty());
  // The size again follows from the item: 12 + 7 + 1 = 20.
  EXPECT_EQ(lines.back(),
            "ACK WWW_Activate status=0x0011 format=1 cb=0 itemoff=12 dataoff=0 size=20 "
            "item=0x0,0x0");
}

TEST_F(NetscapeTest, PostsNothingWhenNoServerTakesUpTheConversationAndStartsTheBrowser) {
  const std::string record = InstallRecorder("unanswered", "netscape");
  setenv("PATH", (workDir_ + "/unanswered:" + originalPath_).c_str(), 1);
  auto fake = StartFake({"--refuse"});
  ReginaResult r = Say("OpenNetscapeWindow('x')");
  EXPECT_EQ(Trimmed(r.output), "0");
  // Both topics are offered although the first was refused: one refusal does not stop the call
  // from trying the other.
  std::vector<std::string> expected{"REFUSED NETSCAPE WWW_Activate", "REFUSED NETSCAPE WWW_OpenURL"};
  EXPECT_EQ(LinesThrough(fake, "REFUSED NETSCAPE WWW_OpenURL"), expected);
  // A browser that answers nothing is as good as none: one is started.
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  std::vector<std::string> lines = ReadLines(record);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(lines[1], "arg=x");
}

TEST_F(NetscapeTest, ARunningNetscapeThatIsNoDdeServerIsAsGoodAsNone) {
  const std::string record = InstallRecorder("mute", "netscape");
  setenv("PATH", (workDir_ + "/mute:" + originalPath_).c_str(), 1);
  // The process table shows a netscape, but sleep owns no DDE window, so nobody takes up the
  // conversations.
  ChildProcess mute = StartProgramAs("mute", "netscape", {});
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('http://example.org/', 'OLD')").output), "0");
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  std::vector<std::string> lines = ReadLines(record);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "arg=http://example.org/");
}

TEST_F(NetscapeTest, AnotherUsersNetscapeIsNoBrowserOfTheCaller) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // The caller's own DDE server runs under another program name: were the
  // other user's netscape taken for the caller's browser, this server
  // would take up the conversations.
  const std::string record = InstallRecorder("other-user", "netscape");
  setenv("PATH", (workDir_ + "/other-user:" + originalPath_).c_str(), 1);
  RunningFake server({}, workDir_ + "/netscape2");
  // setpriv switches to user and group 65534 and then runs the copy, so the process is named
  // netscape but belongs to someone else.
  ChildProcess other = StartProgramAs("other-user-run", "netscape",
                                      {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", "--"});
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('x')").output), "0");
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  EXPECT_EQ(ReadLines(record)[1], "arg=x");
  std::string line;
  // Silence from the caller's own server shows that no conversation was even offered.
  EXPECT_FALSE(server.ReadLine(&line, 200)) << line;
}

TEST_F(NetscapeTest, SendsTheActivateRequestAloneWhenOnlyThatIsAcknowledged) {
  auto fake = StartFake({"--only", "WWW_Activate"});
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('x')").output), "0");
  std::vector<std::string> lines = LinesThrough(fake, "REFUSED NETSCAPE WWW_OpenURL");
  // The four lines are INITIATE, REQUEST and TERMINATE for WWW_Activate, then the refusal of
  // WWW_OpenURL.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].rfind("REQUEST WWW_Activate ", 0), 0u) << lines[1];
  // A second call: anything the first one sent comes before it.
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('y')").output), "0");
  // Reading resumes where the first call's lines ended, so a late WWW_OpenURL request from that
  // call would turn up here.
  lines = LinesThrough(fake, "REFUSED NETSCAPE WWW_OpenURL");
  for (const std::string& line : lines) EXPECT_NE(line.rfind("REQUEST WWW_OpenURL", 0), 0u) << line;
  EXPECT_EQ(lines.back(), "REFUSED NETSCAPE WWW_OpenURL");
}

TEST_F(NetscapeTest, AUrlThatFillsTheItemBufferIsSentAndALongerOneIsNotCut) {
  // The item buffer holds 1000 bytes: the URL, 12 more characters (NEW) or
  // 19 (OLD), and the zero byte.
  struct {
    size_t urlLength;
    const char* window;
    bool sent;
  } cases[] = {{987, "NEW", true}, {988, "NEW", false}, {980, "OLD", true}, {981, "OLD", false}};
  // With NEW, 987 + 12 + 1 = 1000 just fits and 988 does not; with OLD, 980 + 19 + 1 = 1000 fits
  // and 981 does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.urlLength) + " " + c.window);
    auto fake = StartFake();
    const std::string url(c.urlLength, 'u');
    EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow(" + RexxQuoted(url) + ", '" + c.window + "')").output),
              "0");
    // The marker call's activate request follows everything of the first.
    EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('marker')").output), "0");
    // Stops at the first WWW_OpenURL request. That is the long URL's if it was sent, otherwise the
    // marker's, so the marker also spares the rejected cases a wait for the timeout.
    std::vector<std::string> lines = LinesThrough(fake, "REQUEST WWW_OpenURL");
    std::string openUrl;
    for (const std::string& line : lines)
      if (line.rfind("REQUEST WWW_OpenURL", 0) == 0) openUrl = line;
    const std::string item = openUrl.substr(openUrl.find("item=") + 5);
    if (c.sent) {
      EXPECT_EQ(item.size(), c.urlLength + (std::string(c.window) == "NEW" ? 12 : 19));
      EXPECT_EQ(item.compare(0, c.urlLength, url), 0);
    } else {
      EXPECT_EQ(item, "marker,,0x0,0x0,,,");
      int activates = 0;
      for (const std::string& line : lines) activates += line.rfind("REQUEST WWW_Activate", 0) == 0;
      // One from the long URL's call and one from the marker's.
      EXPECT_EQ(activates, 2);  // the long URL's activate request was still sent
    }
  }
}

// --- with no browser running -------------------------------------------------

TEST_F(NetscapeTest, StartsNetscapeFromPathWithTheUrlAsItsOneArgument) {
  const std::string record = InstallRecorder("with-netscape", "netscape");
  setenv("PATH", (workDir_ + "/with-netscape:" + originalPath_).c_str(), 1);
  // The blank in the URL would split it into two arguments if the command line were put together
  // as text; argc=1 below rules that out.
  ReginaResult r = Say("OpenNetscapeWindow('http://example.org/a b?c=d')");
  EXPECT_EQ(Trimmed(r.output), "0");
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  std::vector<std::string> lines = ReadLines(record);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(lines[1], "arg=http://example.org/a b?c=d");
}

TEST_F(NetscapeTest, NoCharacterOfTheUrlIsInterpreted) {
  const std::string record = InstallRecorder("hostile", "netscape");
  setenv("PATH", (workDir_ + "/hostile:" + originalPath_).c_str(), 1);
  const std::string marker = workDir_ + "/hostile/ran";
  // Each piece uses another piece of shell syntax to create its own numbered file, from ran1 to
  // ran6, so a failure tells which one was interpreted. The quotes check that they arrive
  // unchanged too.
  const std::string url = "x&touch " + marker + "1|touch " + marker + "2;touch " + marker +
                          "3 $(touch " + marker + "4) `touch " + marker + "5` \"q\" 'q' >" +
                          marker + "6";
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow(" + RexxQuoted(url) + ")").output), "0");
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  std::vector<std::string> lines = ReadLines(record);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(lines[1], "arg=" + url);
  for (int i = 1; i <= 6; ++i) {
    struct stat st;
    EXPECT_NE(stat((marker + std::to_string(i)).c_str(), &st), 0) << "ran " << i;
  }
}

TEST_F(NetscapeTest, StartsXdgOpenWhenNetscapeIsNotInstalled) {
  const std::string record = InstallRecorder("opener-only", "xdg-open");
  // No netscape anywhere on this PATH.
  setenv("PATH", (workDir_ + "/opener-only").c_str(), 1);
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('file:///tmp/page.html', 'OLD')").output), "0");
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  std::vector<std::string> lines = ReadLines(record);
  ASSERT_GE(lines.size(), 2u);
  // The opener gets the URL alone; the 'OLD' choice does not appear among its arguments.
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(lines[1], "arg=file:///tmp/page.html");
}

TEST_F(NetscapeTest, TheBrowserIsTheProgramNamedNetscapeWithAnyExtension) {
  {
    // netscape.bin is the browser: it is talked to, nothing is started.
    const std::string record = InstallRecorder("named-bin", "netscape");
    setenv("PATH", (workDir_ + "/named-bin:" + originalPath_).c_str(), 1);
    RunningFake fake({}, workDir_ + "/netscape.bin");
    EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('x')").output), "0");
    std::string line;
    ASSERT_TRUE(fake.ReadLine(&line, 10000));
    EXPECT_EQ(line, "INITIATE NETSCAPE WWW_Activate context=24");
    struct stat st;
    // The recorder was first on PATH, so the missing record shows that nothing was started.
    EXPECT_NE(stat(record.c_str(), &st), 0);
  }
  {
    // netscape2 is another program: the browser is started, and the DDE
    // server it runs hears nothing.
    const std::string record = InstallRecorder("named-2", "netscape");
    setenv("PATH", (workDir_ + "/named-2:" + originalPath_).c_str(), 1);
    // The netscape.bin fake ended with the block above, so netscape2 is the only fake left
    // running.
    RunningFake other({}, workDir_ + "/netscape2");
    EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('x')").output), "0");
    EXPECT_TRUE(WaitForFile(record, "END", 10000));
    std::string line;
    EXPECT_FALSE(other.ReadLine(&line, 200)) << line;
  }
}

TEST_F(NetscapeTest, NoBrowserToStartIsNoError) {
  // An empty directory as the whole PATH: neither netscape nor xdg-open can be found, and the call
  // still returns 0.
  const std::string empty = workDir_ + "/nothing";
  mkdir(empty.c_str(), 0700);
  setenv("PATH", empty.c_str(), 1);
  ReginaResult r = Say("OpenNetscapeWindow('http://example.org/')");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Trimmed(r.output), "0");
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string text = ReadProcText("/proc/" + std::string(entry->d_name) + "/stat");
    // The stat line reads "pid (name) state ppid ...", and the name may itself hold blanks and
    // parentheses. Scanning from the last one is reliable: in "42 (a) b) S 7" it leaves " S 7", so
    // the parent is 7.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid;
    // Zombies are counted as well, since they keep their /proc entry and parent until they are
    // waited for; the test below depends on that.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(pid);
  }
  if (proc) closedir(proc);
  return children;
}

TEST_F(NetscapeTest, TheStartedBrowserIsNoChildOfTheCaller) {
  const std::string record = InstallRecorder("detached", "netscape");
  setenv("PATH", (workDir_ + "/detached:" + originalPath_).c_str(), 1);
  // The script is spawned rather than run to its end, because regina must still be alive when its
  // children are listed; after its exit they would have passed to another parent.
  ChildProcess regina = SpawnReginaScript(LoadPackagePrologue() +
                                          "say OpenNetscapeWindow('x')\n"
                                          "say 'CALLED'\n"
                                          "pull .\n");  // waits for end of input
  ASSERT_TRUE(regina.WaitForLine("CALLED"));
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  // The browser has exited; had it been the caller's child it would be a
  // zombie of regina's now.
  EXPECT_TRUE(ChildrenOf(regina.pid()).empty());
  // regina is still waiting in `pull` and has to be ended from here.
  regina.Kill(SIGTERM);
  regina.WaitExit();
}

// --- argument checks ---------------------------------------------------------

TEST_F(NetscapeTest, AUrlThatBeginsWithADashReachesNoBrowser) {
  const std::string record = InstallRecorder("dash", "netscape");
  setenv("PATH", (workDir_ + "/dash:" + originalPath_).c_str(), 1);
  // Only the first 16 characters, exactly "ERROR: SEM1000E:", are compared; the full text is
  // checked in WrongArgumentsFailWithMessage1000.
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('--new-window=x')", "call SemReturnValidAlways 'YES'\n")
                        .output)
                .substr(0, 16),
            "ERROR: SEM1000E:");
  {
    // Nor is it sent to a running browser.
    auto fake = StartFake();
    EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('-x')", "call SemReturnValidAlways 'YES'\n").output)
                  .substr(0, 16),
              "ERROR: SEM1000E:");
    std::string line;
    EXPECT_FALSE(fake->ReadLine(&line, 300)) << line;
  }
  // A dash elsewhere is an ordinary character.
  EXPECT_EQ(Trimmed(Say("OpenNetscapeWindow('x--y -z')").output), "0");
  ASSERT_TRUE(WaitForFile(record, "END", 10000));
  std::vector<std::string> lines = ReadLines(record);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(lines[1], "arg=x--y -z");
}

TEST_F(NetscapeTest, WrongArgumentsFailWithMessage1000) {
  const char* const calls[] = {
      "OpenNetscapeWindow()",
      "OpenNetscapeWindow('x', 'NEW', 'z')",
      "OpenNetscapeWindow('x', 'NEWER')",
      "OpenNetscapeWindow('x', '')",
      "OpenNetscapeWindow('x', 'NE')",
      // A URL that would be the browser's first option.
      "OpenNetscapeWindow('--renderer-cmd-prefix=touch /tmp/x')",
      "OpenNetscapeWindow('-x', 'OLD')",
  };
  const std::string message =
      "ERROR: SEM1000E: OPENNETSCAPEWINDOW requires one parameter: the URL to open.  Optionally "
      "may also specify whether to open a new window [NEW] (default) or not [OLD].";
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // The same message is expected for every kind of mistake: missing, surplus, empty, abbreviated
    // or overlong arguments and a URL that starts with a dash.
    EXPECT_EQ(Trimmed(Say(call, "call SemReturnValidAlways 'YES'\n").output), message);
    // The second round leaves SemReturnValidAlways unset, so the call must raise a syntax
    // condition with code 40, Rexx's "incorrect call to routine". If it returns normally, the
    // script exits with 1 and the check below fails.
    ReginaResult failed = RunReginaScript(LoadPackagePrologue() + "signal on syntax\n" +
                                          "x = " + call + "\n" +
                                          "say 'no error'; exit 1\n"
                                          "syntax: say 'error' rc; exit 0\n");
    EXPECT_EQ(failed.exitCode, 0);
    EXPECT_EQ(Trimmed(failed.output), "error 40");
  }
}

}  // namespace
}  // namespace torvisk::test
