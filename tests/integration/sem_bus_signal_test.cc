// SPDX-License-Identifier: MIT
// SIGBUS in a process that has semaphores mapped: the package takes only a
// real fault inside its own mappings (a chunk file shrunk by another
// process); a signal that somebody sent, and a fault anywhere else, meet
// the host's disposition as if the package were not there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_chunks.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/semaphores.h"
#include "regina_runner.h"
#include "test_semaphores.h"

namespace torvisk::test {
namespace {

std::string Tag() { return UniqueTag("TVBUS"); }

// A process killed by SIGBUS would leave a core file where it runs.
void NoCoreFiles() {
  struct rlimit none {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Has an event open (so the package's handler is in place), says so, and
// ends when the event is posted.
const char kWaiter[] =
    "parse arg name\n"
    "e = SemECreate(name)\n"
    "say 'ready'\n"
    "call SemEWait e, 30000\n"
    "say 'done'\n";

void Post(const std::string& name) {
  HEV e = 0;
  ASSERT_EQ(DosOpenEventSem(name.c_str(), &e), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

bool Alive(pid_t pid) {
  std::string state;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buffer[512] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  const char* close = std::strrchr(buffer, ')');
  return n > 0 && close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

TEST(BusSignalInRegina, ASentSigbusMeetsTheHostsDisposition) {
  NoCoreFiles();
  struct Case {
    const char* host;
    std::vector<std::string> launcher;  // how regina is started
    int kills;
    int exitCode;                       // 128 + SIGBUS: died of it
  } cases[] = {
      // The default ends the process at the first signal, as it would
      // without the package.
      {"default", {"sh", "-c", "trap - BUS; exec \"$0\" \"$@\""}, 1, 128 + SIGBUS},
      // Ignored stays ignored, however often it comes.
      {"ignored", {"sh", "-c", "trap '' BUS; exec \"$0\" \"$@\""}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string name = "\\SEM32\\" + Tag();
    std::vector<std::string> launcher = c.launcher;
#ifdef TORVISK_TEST_ASAN_RUNTIME
    // The sanitizer's own SIGBUS handler would be the host's.
    launcher.insert(launcher.begin(), {"env", "ASAN_OPTIONS=detect_leaks=0:handle_sigbus=0"});
#endif
    ChildProcess script = SpawnReginaScriptUnder(launcher, LoadPackagePrologue() + kWaiter, {name});
    ASSERT_TRUE(script.WaitForLine("ready", 20000));
    for (int i = 0; i < c.kills; ++i) {
      ASSERT_EQ(kill(script.pid(), SIGBUS), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (c.exitCode == 0) {
      EXPECT_TRUE(Alive(script.pid()));
      Post(name);
      EXPECT_TRUE(script.WaitForLine("done", 20000));
    }
    EXPECT_EQ(script.WaitExit(), c.exitCode);
  }
}

// What the host's own handler saw.
volatile sig_atomic_t g_hostCalls = 0;
volatile sig_atomic_t g_hostCode = 0;
void* volatile g_hostAddress = nullptr;

void HostHandler(int, siginfo_t* info, void*) {
  g_hostCalls = g_hostCalls + 1;
  g_hostCode = info->si_code;
  g_hostAddress = info->si_addr;
  // A fault on the host's own mapping: fresh pages, so the access completes.
  if (info->si_code > 0) {
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t{4095});
    mmap(page, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  }
}

// A host with a SIGBUS handler of its own and an event open in a directory
// of its own; prints what each kind of SIGBUS reached.
TORVISK_TEST_CHILD(host_with_bus_handler) {
  const std::string dir = args[0];
  platform::SetSemDirectoryForTesting(dir);
  struct sigaction host {};
  host.sa_sigaction = HostHandler;
  host.sa_flags = SA_SIGINFO;
  sigemptyset(&host.sa_mask);
  if (sigaction(SIGBUS, &host, nullptr) != 0) return 2;
  HEV event = 0;
  if (DosCreateEventSem("\\SEM32\\BUSHOST", &event, 0, 0) != NO_ERROR) return 3;

  // 1. Sent by kill(2).
  kill(getpid(), SIGBUS);
  std::printf("kill: host %d code %d\n", static_cast<int>(g_hostCalls), static_cast<int>(g_hostCode));

  // 2. Queued with an address inside the package's mapping, as any process
  // of the user may send it: still not a fault, the chunk stays as it is.
  siginfo_t info {};
  info.si_signo = SIGBUS;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_addr = platform::local::internal::SemChunks::Slot(0, 0);
  syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), SIGBUS, &info);
  std::printf("queued: host %d code %d post %u\n", static_cast<int>(g_hostCalls),
              static_cast<int>(g_hostCode), DosPostEventSem(event));

  // 3. A real fault on a mapping of the host's own.
  const std::string file = dir + "/host-file";
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, 4096) != 0) return 4;
  auto* mapped = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (ftruncate(fd, 0) != 0) return 5;
  close(fd);
  unlink(file.c_str());
  (void)mapped[0];
  std::printf("fault: host %d code %d at-mapping %d\n", static_cast<int>(g_hostCalls),
              static_cast<int>(g_hostCode), g_hostAddress == mapped);

  // 4. A real fault inside the package's mapping: its own, reported as bad
  // data; the host hears nothing of it.
  if (truncate((dir + "/chunk-0000").c_str(), 0) != 0) return 6;
  std::printf("chunk: host %d post %u\n", static_cast<int>(g_hostCalls), DosPostEventSem(event));
  std::fflush(stdout);
  return 0;
}

TEST(BusSignalInHost, OnlyARealFaultInThePackagesMappingIsThePackages) {
  char pattern[] = "/dev/shm/torvisk-bus-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ChildProcess host = ChildProcess::Spawn("host_with_bus_handler", {dir});
  std::vector<std::string> lines;
  for (std::string line; host.ReadLine(&line, 20000);) lines.push_back(line);
  EXPECT_EQ(host.WaitExit(), 0);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  const std::vector<std::string> expected{
      "kill: host 1 code " + std::to_string(SI_USER),
      "queued: host 2 code " + std::to_string(SI_QUEUE) + " post 0",
      "fault: host 3 code " + std::to_string(BUS_ADRERR) + " at-mapping 1",
      "chunk: host 3 post " + std::to_string(ERROR_INVALID_DATA),
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace torvisk::test
