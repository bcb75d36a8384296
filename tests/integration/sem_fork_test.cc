// SPDX-License-Identifier: MIT
// A script that forks without exec, through an external function of
// another library (tests/fixtures/fork_functions.cc), while it holds a
// 32-bit mutex, a 16-bit semaphore and an event. Whatever the child does
// with what it inherited, and however it ends, the parent keeps all three:
// the names stay listed, and another process waits until the parent
// itself lets go.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "regina_runner.h"
#include "test_semaphores.h"

namespace torvisk::test {
namespace {

std::string Tag() { return UniqueTag("TVFORK"); }

std::vector<std::string> ToolList() {
  ChildProcess tool = ChildProcess::SpawnCommand({BuildDir() + "/torvisk-sem", "list"});
  std::vector<std::string> lines;
  std::string line;
  while (tool.ReadLine(&line, 30000)) lines.push_back(line);
  EXPECT_EQ(tool.WaitExit(), 0);
  return lines;
}

bool Listed(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines)
    if (line.find(" " + name + " ") != std::string::npos ||
        (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0))
      return true;
  return false;
}

// Another process's claims of both mutexes and a look at the event.
std::string ClaimElsewhere(const std::string& m32, const std::string& m16, const std::string& ev) {
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "parse arg m32 m16 ev\n"
                                   "a = SemMCreate32(m32); b = SemMCreate16(m16); e = SemECreate(ev)\n"
                                   "say SemMClaim(a, 300) SemMClaim(b, 300) SemEQueryPostCount(e)\n",
                                   {m32, m16, ev});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

// The parent: holds both mutexes and an event posted twice, forks with
// the child's part given as the argument, and lets go when "go" is posted.
const char kParent[] =
    "parse arg m32 m16 ev go how\n"
    "call RxFuncAdd 'TvFork', 'tvforktest', 'TVFORK'\n"
    "call RxFuncAdd 'TvWait', 'tvforktest', 'TVWAIT'\n"
    "a = SemMCreate32(m32); b = SemMCreate16(m16)\n"
    "e = SemECreate(ev); call SemEPost e; call SemEPost e\n"
    "g = SemECreate(go)\n"
    "say 'held' SemMClaim(a) SemMClaim(b)\n"
    "if how = 'exit' then status = TvFork('EXIT')\n"
    "else do\n"
    "  pid = TvFork()\n"
    "  if pid = 0 then do\n"
    "    call child\n"
    "    exit 0\n"
    "  end\n"
    "  status = TvWait(pid)\n"
    "end\n"
    "say 'child ended' status\n"
    "call SemEWait g, 30000\n"
    "say 'release' SemMRelease(a) SemMRelease(b)\n"
    "exit 0\n"
    "child:\n"
    "  if how = 'nothing' then return\n"
    "  if how = 'closeall' then do\n"
    "    call SemMCloseAll; call SemECloseAll; return\n"
    "  end\n"
    // Through the inherited handles: each refuses, and touches nothing.
    "  call SemReturnValidAlways 'YES'\n"
    "  say 'child claims' SemMClaim(a, 0) SemMClaim(b, 0)\n"
    "  call SemMRelease a; call SemMRelease b\n"
    "  say 'child posts' (pos('(System Error: 6)', SemEPost(e)) > 0)\n"
    "  call SemEReset e\n"
    "  call SemMClose a; call SemMClose b; call SemEClose e\n"
    "  call SemReturnValidAlways 'NO'\n"
    // Its own opens of the same names: the parent's semaphores, held by it.
    "  c = SemMCreate32(m32); d = SemMCreate16(m16); f = SemECreate(ev)\n"
    "  say 'child opens' SemMClaim(c, 0) SemMClaim(d, 0) SemEQueryPostCount(f)\n"
    "  return\n";

class ForkedChild : public ::testing::TestWithParam<const char*> {};

TEST_P(ForkedChild, NeverLetsGoOfWhatItsParentHolds) {
  const std::string how = GetParam();
  std::string tag = Tag();
  std::string m32 = "\\SEM32\\" + tag, m16 = "\\SEM\\" + tag, ev = "\\SEM32\\" + tag + "EV",
              go = "\\SEM32\\" + tag + "GO";
  ChildProcess parent = SpawnReginaScript(LoadPackagePrologue() + kParent, {m32, m16, ev, go, how});
  ASSERT_EQ(parent.NextLine(), "held CLAIMED CLAIMED");
  if (how == "calls") {
    EXPECT_EQ(parent.NextLine(), "child claims TIMEOUT TIMEOUT");
    EXPECT_EQ(parent.NextLine(), "child posts 1");
    EXPECT_EQ(parent.NextLine(), "child opens TIMEOUT TIMEOUT 2");
  }
  ASSERT_EQ(parent.NextLine(), "child ended 0");

  std::vector<std::string> listed = ToolList();
  EXPECT_TRUE(Listed(listed, m32) && Listed(listed, m16) && Listed(listed, ev))
      << "after the child ended, `torvisk-sem list` says:\n"
      << ::testing::PrintToString(listed);
  EXPECT_EQ(ClaimElsewhere(m32, m16, ev), "TIMEOUT TIMEOUT 2\n");

  ReginaResult post = RunReginaScript(LoadPackagePrologue() + "parse arg go\n"
                                      "call SemEPost SemECreate(go)\n", {go});
  EXPECT_EQ(post.exitCode, 0) << post.output;
  EXPECT_EQ(parent.NextLine(), "release  ");
  EXPECT_EQ(parent.WaitExit(), 0);
  // Gone with their last holder, the parent.
  EXPECT_EQ(ClaimElsewhere(m32, m16, ev), "CLAIMED CLAIMED 0\n");
}

INSTANTIATE_TEST_SUITE_P(ChildEnds, ForkedChild,
                         ::testing::Values("exit", "nothing", "closeall", "calls"),
                         [](const auto& info) { return std::string(info.param); });

// A parent killed while a child it forked lives on, touching no semaphore
// (it keeps its copy of the parent's memory, chunk mappings included): a
// waiter that has both mutexes open still finds the parent dead and takes
// them.
TEST(ForkedChildLiving, DoesNotKeepItsKilledParentAlive) {
  std::string tag = Tag();
  std::string m32 = "\\SEM32\\" + tag, m16 = "\\SEM\\" + tag, waiterGo = "\\SEM32\\" + tag + "WAITER";
  char endTemplate[] = "/tmp/torvisk-forkliving-XXXXXX";
  ASSERT_NE(mkdtemp(endTemplate), nullptr);
  const std::string childEnd = endTemplate;  // the child ends once "end" is there
  ChildProcess parent = SpawnReginaScript(
      LoadPackagePrologue() +
          "parse arg m32 m16 childend\n"
          "call RxFuncAdd 'TvFork', 'tvforktest', 'TVFORK'\n"
          "a = SemMCreate32(m32); b = SemMCreate16(m16)\n"
          "say 'held' SemMClaim(a) SemMClaim(b)\n"
          "g = SemECreate(m32'PARENT')\n"
          "if TvFork() = 0 then do\n"
          "  say 'child waits'\n"
          "  do 600 while stream(childend'/end', 'c', 'query exists') = ''; address system 'sleep 0.1'; end\n"
          "  address system \"rm -rf '\"childend\"'\"\n"
          "  exit 0\n"
          "end\n"
          "do forever; call SemEWait g, 1000; end\n",
      {m32, m16, childEnd});
  ASSERT_EQ(parent.NextLine(), "held CLAIMED CLAIMED");
  ASSERT_EQ(parent.NextLine(), "child waits");
  ChildProcess waiter = SpawnReginaScript(LoadPackagePrologue() +
                                              "parse arg m32 m16 go\n"
                                              "a = SemMCreate32(m32); b = SemMCreate16(m16)\n"
                                              "g = SemECreate(go)\n"
                                              "say 'open'\n"
                                              "call SemEWait g, 60000\n"
                                              "say SemMClaim(a, 30000) SemMClaim(b, 30000)\n",
                                          {m32, m16, waiterGo});
  ASSERT_EQ(waiter.NextLine(), "open");
  parent.Kill(SIGKILL);
  parent.WaitExit();
  PostEventNamed(waiterGo);
  EXPECT_EQ(waiter.NextLine(40000), "CLAIMED CLAIMED");
  EXPECT_EQ(waiter.WaitExit(), 0);
  EXPECT_EQ(system(("touch '" + childEnd + "/end'").c_str()), 0);
}

}  // namespace
}  // namespace torvisk::test
