// SPDX-License-Identifier: MIT
// The user's own processes removing the namespace's files under running
// scripts: the lock file, or the whole directory, goes while eight scripts
// have the namespace open; eight more start, and all sixteen create names
// at once and claim them. Every name must be its own semaphore, owned by
// the script that made it (two names on one slot show up as one owner for
// both), a create that cannot be had fails with a code, no script crashes
// at its end, and nothing of theirs is left once they are gone.
//
// Then `clean` after damage under a script that holds its semaphores.
//
// Each test runs again in a /dev/shm of its own, so what it removes is no
// other test's.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/os2_types.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/semaphores.h"
#include "regina_runner.h"
#include "test_in_private_shm.h"

namespace torvisk::test {
namespace {

constexpr int kLineTimeoutMs = 60000;

// Opens the namespace (an event it keeps), waits for the file "go",
// creates and claims its names, reports, and ends once the file "end" is
// there. (Files, not events: the events of those that came before the
// damage may be in a directory that is gone.)
const char kWorker[] =
    "parse arg tag w n signals\n"
    "call SemReturnValidAlways 'YES'\n"
    "nap = SemECreate('\\SEM32\\'tag'\\NAP'w)\n"
    "say 'ready' MyProcessID()\n"
    "do while stream(signals'/go', 'c', 'query exists') = ''; call SemEWait nap, 5; end\n"
    "made = 0; lost = 0; codes = ''\n"
    "do i = 1 to n\n"
    "  h = SemMCreate32('\\SEM32\\'tag'\\W'w'\\'i)\n"
    "  if left(h, 2) <> 'SP' then do\n"
    "    parse var h '(System Error: ' code ')'\n"
    "    if wordpos(code, codes) = 0 then codes = codes code\n"
    "    iterate\n"
    "  end\n"
    "  made = made + 1\n"
    "  if SemMClaim(h, 0) <> 'CLAIMED' then lost = lost + 1\n"
    "end\n"
    "say 'done' made lost '/'strip(codes)\n"
    "do while stream(signals'/end', 'c', 'query exists') = ''; call SemEWait nap, 5; end\n"
    "exit 0\n";

struct Damage {
  const char* label;
  const char* command;  // given the semaphore directory
  // The scripts that have their semaphores in a directory removed under
  // them go on with those, but make nothing new: they are refused (13).
  const char* codesBefore;
};

class NamespaceDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(NamespaceDamage, EveryNameKeepsASemaphoreOfItsOwn) {
  if (!InPrivateShm()) return RunInPrivateShm();
  const std::string tag = "TVDMG" + std::to_string(getpid());
  const std::string dir = platform::SemDirectoryPath();
  char signalsTemplate[] = "/tmp/torvisk-damage-XXXXXX";
  ASSERT_NE(mkdtemp(signalsTemplate), nullptr);
  const std::string signals = signalsTemplate;
  constexpr int kEach = 8, kNames = 400;
  std::vector<ChildProcess> workers;
  std::vector<std::string> pids;
  auto start = [&](int count) {
    for (int i = 0; i < count; ++i) {
      int w = static_cast<int>(workers.size());
      workers.push_back(SpawnReginaScript(LoadPackagePrologue() + kWorker,
                                          {tag, std::to_string(w), std::to_string(kNames), signals}));
      std::string ready = workers.back().NextLine(kLineTimeoutMs);
      ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
      pids.push_back(ready.substr(6));
    }
  };
  auto touch = [&](const char* name) { ASSERT_EQ(system(("touch '" + signals + "/" + name + "'").c_str()), 0); };
  start(kEach);
  std::string damage = std::string(GetParam().command) + " '" + dir + "'";
  ASSERT_EQ(system(damage.c_str()), 0) << damage;
  start(kEach);
  touch("go");

  int made = 0;
  for (size_t w = 0; w < workers.size(); ++w) {
    std::istringstream done(workers[w].NextLine(kLineTimeoutMs));
    std::string word, codes;
    int m = -1, lost = -1;
    done >> word >> m >> lost >> codes;
    EXPECT_EQ(word, "done") << "worker " << w;
    EXPECT_EQ(lost, 0) << "worker " << w << ": a claim of its own new name found it held";
    std::string allowed = std::string("/") + (static_cast<int>(w) < kEach ? GetParam().codesBefore : "");
    if (codes != "/") {
      EXPECT_EQ(codes, allowed) << "worker " << w << ": failed creates";
    }
    made += m;
  }
  EXPECT_GE(made, kEach * kNames);

  // Every name listed, held by the process that made it.
  ChildProcess tool = ChildProcess::SpawnCommand({BuildDir() + "/torvisk-sem", "list"});
  std::string line;
  int listed = 0, wrongOwner = 0;
  while (tool.ReadLine(&line, 60000)) {
    size_t at = line.find("\\SEM32\\" + tag + "\\W");
    if (line.rfind("mutex", 0) != 0 || at == std::string::npos) continue;
    ++listed;
    int w = std::atoi(line.c_str() + at + tag.size() + 9);
    size_t by = line.find("held by pid ");
    std::string owner = by == std::string::npos ? "" : line.substr(by + 12, line.find(' ', by + 12) - by - 12);
    if (w < 0 || w >= static_cast<int>(pids.size()) || owner != pids[w]) {
      if (++wrongOwner <= 5) ADD_FAILURE() << "not held by its maker (pid " << pids[w] << "): " << line;
    }
  }
  EXPECT_EQ(tool.WaitExit(), 0);
  EXPECT_EQ(listed, made);
  EXPECT_EQ(wrongOwner, 0);

  touch("end");
  for (size_t w = 0; w < workers.size(); ++w) EXPECT_EQ(workers[w].WaitExit(), 0) << "worker " << w;
  EXPECT_EQ(system(("rm -rf '" + signals + "'").c_str()), 0);

  // Nothing of theirs left: no name files, no liveness files. A script
  // that could not have the namespace lock at its end within its bound (a
  // loaded machine, sixteen ending at once) leaves its names for others to
  // clear; what clean does not remove is still held by someone.
  ChildProcess clean = ChildProcess::SpawnCommand({BuildDir() + "/torvisk-sem", "clean"});
  while (clean.ReadLine(&line, 60000)) {
  }
  EXPECT_EQ(clean.WaitExit(), 0);
  std::vector<std::string> left;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (platform::local::internal::IsSemFileName(name.c_str()) || name.rfind("inc-", 0) == 0 ||
          name.rfind("tmp-", 0) == 0)
        left.push_back(name);
    }
    closedir(d);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left.front());
}

INSTANTIATE_TEST_SUITE_P(Removed, NamespaceDamage,
                         ::testing::Values(Damage{"LockFile", "sh -c 'rm \"$0\"/sem.lock'", ""},
                                           Damage{"Directory", "rm -rf", "13"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A holder of a 32-bit and a 16-bit mutex, and a waiter that has both
// open, while the directory's names are damaged under them. Whatever is
// done to the paths, the waiter never takes the live holder's mutexes; once
// the holder is killed, the waiter gets both.
const char kLivenessHolder[] =
    "parse arg tag signals\n"
    "call SemReturnValidAlways 'YES'\n"
    "a = SemMCreate32('\\SEM32\\'tag'\\A'); b = SemMCreate16('\\SEM\\'tag'\\B')\n"
    "nap = SemECreate('\\SEM32\\'tag'\\HNAP')\n"
    "say SemMClaim(a, 0) SemMClaim(b, 0)\n"
    "do forever; call SemEWait nap, 1000; end\n";
const char kLivenessWaiter[] =
    "parse arg tag signals\n"
    "call SemReturnValidAlways 'YES'\n"
    "a = SemMCreate32('\\SEM32\\'tag'\\A'); b = SemMCreate16('\\SEM\\'tag'\\B')\n"
    "nap = SemECreate('\\SEM32\\'tag'\\WNAP')\n"
    "say 'open'\n"
    "do while stream(signals'/live', 'c', 'query exists') = ''; call SemEWait nap, 5; end\n"
    "say SemMClaim(a, 300) SemMClaim(b, 300)\n"
    "do while stream(signals'/dead', 'c', 'query exists') = ''; call SemEWait nap, 5; end\n"
    "say SemMClaim(a, 60000) SemMClaim(b, 60000)\n"
    "say '<'SemMRelease(a)'><'SemMRelease(b)'>'\n"
    "exit 0\n";

struct PathDamage {
  const char* label;
  const char* command;  // given the semaphore directory
};

class HolderLiveness : public ::testing::TestWithParam<PathDamage> {};

TEST_P(HolderLiveness, NoDamageToThePathsMakesALiveHolderLookDeadOrHidesItsDeath) {
  if (!InPrivateShm()) return RunInPrivateShm();
  const std::string tag = "TVLIV" + std::to_string(getpid());
  const std::string dir = platform::SemDirectoryPath();
  char signalsTemplate[] = "/tmp/torvisk-liveness-XXXXXX";
  ASSERT_NE(mkdtemp(signalsTemplate), nullptr);
  const std::string signals = signalsTemplate;
  auto touch = [&](const char* name) { ASSERT_EQ(system(("touch '" + signals + "/" + name + "'").c_str()), 0); };
  ChildProcess holder = SpawnReginaScript(LoadPackagePrologue() + kLivenessHolder, {tag, signals});
  ASSERT_EQ(holder.NextLine(kLineTimeoutMs), "CLAIMED CLAIMED");
  ChildProcess waiter = SpawnReginaScript(LoadPackagePrologue() + kLivenessWaiter, {tag, signals});
  ASSERT_EQ(waiter.NextLine(kLineTimeoutMs), "open");
  std::string damage = std::string(GetParam().command) + " '" + dir + "'";
  ASSERT_EQ(system(damage.c_str()), 0) << damage;

  touch("live");
  EXPECT_EQ(waiter.NextLine(kLineTimeoutMs), "TIMEOUT TIMEOUT") << "a live holder's mutexes taken";
  holder.Kill(SIGKILL);
  holder.WaitExit();
  touch("dead");
  EXPECT_EQ(waiter.NextLine(kLineTimeoutMs), "CLAIMED CLAIMED") << "a killed holder's mutexes never recovered";
  EXPECT_EQ(waiter.NextLine(kLineTimeoutMs), "<><>");
  EXPECT_EQ(waiter.WaitExit(), 0);
  EXPECT_EQ(system(("rm -rf '" + signals + "'").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Removed, HolderLiveness,
    ::testing::Values(
        PathDamage{"EveryFileButTheChunks",
                   "sh -c 'find \"$0\" -maxdepth 1 -type f ! -name \"chunk-*\" -delete'"},
        PathDamage{"EveryFileReplacedByACopy",
                   "sh -c 'for f in \"$0\"/*; do cp -p \"$f\" \"$f.new\" && mv \"$f.new\" \"$f\"; done'"},
        PathDamage{"Directory", "rm -rf"},
        PathDamage{"DirectoryRenamed", "sh -c 'mv \"$0\" \"$0.gone\" && mkdir -m 700 \"$0\"'"}),
    [](const auto& info) { return std::string(info.param.label); });

// A chunk file removed while two scripts have its semaphores open, one of
// them holding a mutex there. The other's next create goes under the lock,
// finds that the file at the path is not the one it maps and breaks the
// seal of its own: from then on both get 13 for what they had there,
// never a hold.
TEST(ChunkRemovedUnderHolders, TheirSemaphoresReportDamage) {
  if (!InPrivateShm()) return RunInPrivateShm();
  const std::string tag = "TVCRM" + std::to_string(getpid());
  const std::string dir = platform::SemDirectoryPath();
  char signalsTemplate[] = "/tmp/torvisk-chunkrm-XXXXXX";
  ASSERT_NE(mkdtemp(signalsTemplate), nullptr);
  const std::string signals = signalsTemplate;
  auto touch = [&](const char* name) { ASSERT_EQ(system(("touch '" + signals + "/" + name + "'").c_str()), 0); };
  const std::string wait =
      "wait: parse arg f; do while stream(signals'/'f, 'c', 'query exists') = ''; call SemEWait nap, 5; "
      "end; return\n";
  const std::string code = "code: parse arg r; parse var r '(System Error: ' c ')'; return c\n";
  ChildProcess holder = SpawnReginaScript(
      LoadPackagePrologue() +
          "parse arg tag signals\n"
          "call SemReturnValidAlways 'YES'\n"
          "a = SemMCreate32('\\SEM32\\'tag'\\A'); nap = SemECreate('\\SEM32\\'tag'\\HNAP')\n"
          "say SemMClaim(a, 0)\n"
          "call wait 'found'\n"
          "say 'release' code(SemMRelease(a))\n"
          "call wait 'end'\n"
          "exit 0\n" +
          wait + code,
      {tag, signals});
  ASSERT_EQ(holder.NextLine(kLineTimeoutMs), "CLAIMED");
  ChildProcess other = SpawnReginaScript(
      LoadPackagePrologue() +
          "parse arg tag signals\n"
          "call SemReturnValidAlways 'YES'\n"
          "a = SemMCreate32('\\SEM32\\'tag'\\A'); nap = SemECreate('\\SEM32\\'tag'\\WNAP')\n"
          "say 'open'\n"
          "call wait 'removed'\n"
          "c = SemMCreate32('\\SEM32\\'tag'\\C')\n"
          "say 'create' left(c, 2) 'claim' SemMClaim(a, 0) 'post' code(SemEPost(nap))\n"
          "call wait 'end'\n"
          "exit 0\n" +
          wait + code,
      {tag, signals});
  ASSERT_EQ(other.NextLine(kLineTimeoutMs), "open");
  ASSERT_EQ(system(("rm '" + dir + "/chunk-0000'").c_str()), 0);
  touch("removed");
  EXPECT_EQ(other.NextLine(kLineTimeoutMs), "create SP claim TIMEOUT post 13");
  touch("found");
  EXPECT_EQ(holder.NextLine(kLineTimeoutMs), "release 13");
  touch("end");
  EXPECT_EQ(holder.WaitExit(), 0);
  EXPECT_EQ(other.WaitExit(), 0);
  EXPECT_EQ(system(("rm -rf '" + signals + "'").c_str()), 0);
}

// A script holds two mutexes while their files are damaged under it: the
// record of one name file, then the chunk that holds both (cut to nothing
// and grown again, so its header is zeros). `torvisk-sem clean` removes
// neither name while the script has it open.
TEST(CleanAfterDamage, NeverRemovesANameThatIsOpen) {
  if (!InPrivateShm()) return RunInPrivateShm();
  const std::string tag = "TVCLN" + std::to_string(getpid());
  const std::string dir = platform::SemDirectoryPath();
  char signalsTemplate[] = "/tmp/torvisk-clean-XXXXXX";
  ASSERT_NE(mkdtemp(signalsTemplate), nullptr);
  const std::string signals = signalsTemplate;
  ChildProcess holder = SpawnReginaScript(
      LoadPackagePrologue() +
          "parse arg tag signals\n"
          "a = SemMCreate32('\\SEM32\\'tag'\\RECORD'); call SemMClaim a\n"
          "b = SemMCreate32('\\SEM32\\'tag'\\CHUNK'); call SemMClaim b\n"
          "nap = SemECreate('\\SEM32\\'tag'\\NAP')\n"
          "call SemReturnValidAlways 'YES'\n"
          "say 'ready'\n"
          "do while stream(signals'/end', 'c', 'query exists') = ''; call SemEWait nap, 5; end\n"
          "exit 0\n",
      {tag, signals});
  ASSERT_EQ(holder.NextLine(kLineTimeoutMs), "ready");
  auto file = [&](const char* what) {
    return dir + "/" +
           platform::local::internal::SemFileName(platform::SemKind::kMutex,
                                                  "\\SEM32\\" + tag + "\\" + what);
  };
  auto clean = [&] {
    ChildProcess tool = ChildProcess::SpawnCommand({BuildDir() + "/torvisk-sem", "clean"});
    std::string line;
    while (tool.ReadLine(&line, 30000)) {
    }
    EXPECT_EQ(tool.WaitExit(), 0);
  };
  ASSERT_EQ(access(file("RECORD").c_str(), F_OK), 0);
  ASSERT_EQ(system(("printf 'not a record' > '" + file("RECORD") + "'").c_str()), 0);
  clean();
  EXPECT_EQ(access(file("RECORD").c_str(), F_OK), 0) << "a damaged name file of an open semaphore went";
  ASSERT_EQ(system(("truncate -s 0 '" + dir + "/chunk-0000' && truncate -s 69632 '" + dir +
                    "/chunk-0000'").c_str()),
            0);
  clean();
  EXPECT_EQ(access(file("CHUNK").c_str(), F_OK), 0) << "a name whose chunk was damaged went";
  ASSERT_EQ(system(("touch '" + signals + "/end'").c_str()), 0);
  EXPECT_EQ(holder.WaitExit(), 0);
  EXPECT_EQ(system(("rm -rf '" + signals + "'").c_str()), 0);
}

}  // namespace
}  // namespace torvisk::test
