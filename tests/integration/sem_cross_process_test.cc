// SPDX-License-Identifier: MIT
// Named semaphores shared by scripts in separate regina processes: a claim
// that waits for another process's holder, an event posted by another
// process, and a holder that dies while another process waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "regina_runner.h"
#include "test_semaphores.h"

namespace torvisk::test {
namespace {

std::string Tag() { return UniqueTag("TVIT"); }

// One pairing of create functions: the holder's script makes the name with holderCreate, the
// waiter's opens the same name with waiterCreate, so a case passes only if both functions reach
// the same mutex. Both names are spliced into an interpret line and must be REXX functions that
// take a name.
struct MutexCase {
  const char* label;
  const char* holderCreate;
  const char* waiterCreate;
  const char* prefix;  // the kind's name prefix, in the case the script uses
};

// googletest finds this overload by argument-dependent lookup and prints the label for a failing
// case instead of the struct's raw bytes.
void PrintTo(const MutexCase& c, std::ostream* os) { *os << c.label; }

class SharedMutex : public ::testing::TestWithParam<MutexCase> {};

// The holder claims, then releases once the waiter posts "go".
const char* kHolder =
    "parse arg create name go\n"
    "interpret 'm =' create'(name)'\n"
    "e = SemECreate(go)\n"
    "say 'claim' SemMClaim(m)\n"
    "say 'go' SemEWait(e, 20000)\n"
    "say 'release' SemMRelease(m)\n";

// A regina process that holds a fresh named mutex until its "go" event is
// posted; name and go share a tag unique to this test process.
struct Holder {
  std::string name;
  // Name of the event that ends the hold. The test, or the waiter's own script, opens it by this
  // name to post it.
  std::string go;
  ChildProcess process;
};

// Returns once the process is started, not once it holds the mutex. Callers read "claim CLAIMED"
// before they start a rival, which could otherwise claim first. That line also shows that the go
// event exists, since the script creates it before it claims.
Holder StartHolder(const std::string& create, const std::string& prefix) {
  std::string tag = Tag();
  Holder h{prefix + tag, "\\SEM32\\" + tag + "GO", {}};
  // The order must match the script's parse arg, which splits at blanks, so no argument may
  // contain one.
  h.process = SpawnReginaScript(LoadPackagePrologue() + kHolder, {create, h.name, h.go});
  return h;
}

// Posts the holder's go event from another process.
void LetHolderGo(const Holder& h) {
  RunReginaScript(LoadPackagePrologue() + "parse arg go\ncall SemEPost SemECreate(go)\n", {h.go});
}

// The first claim has to time out before the post, because the post is what makes the holder
// release. The lower bound of 0.45 s allows a little slack under the 500 ms timeout; the upper
// bound of 10 s tolerates a slow machine yet stays below the holder's own 20 s wait.
const char* kWaiter =
    "parse arg create name go\n"
    "interpret 'm =' create'(name)'\n"
    "e = SemECreate(go)\n"
    "call time 'R'\n"
    "r = SemMClaim(m, 500, 'waiting')\n"
    "say r\n"
    "say 'waited' (time('E') >= 0.45) (time('E') < 10)\n"
    "call SemEPost e\n"
    "say 'then' SemMClaim(m, 20000)\n";

TEST_P(SharedMutex, WaiterTimesOutThenClaimsAfterRelease) {
  const MutexCase& c = GetParam();
  Holder h = StartHolder(c.holderCreate, c.prefix);
  ChildProcess& holder = h.process;
  const std::string& name = h.name;
  const std::string& go = h.go;
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED");

  // The holder keeps running while this script runs to its end; its remaining lines are read
  // afterwards.
  ReginaResult waiter =
      RunReginaScript(LoadPackagePrologue() + kWaiter, {c.waiterCreate, name, go});
  EXPECT_EQ(waiter.exitCode, 0) << waiter.output;
  // The claim itself prints "waiting" and then returns TIMEOUT; "1 1" is the two time comparisons.
  // The last claim can succeed only after the holder has released.
  EXPECT_EQ(waiter.output, "waiting\nTIMEOUT\nwaited 1 1\nthen CLAIMED\n");
  EXPECT_EQ(holder.NextLine(), "go CLAIMED");
  // The release returns an empty string, and REXX joins the two terms with a blank, hence the
  // trailing one.
  EXPECT_EQ(holder.NextLine(), "release ");
  EXPECT_EQ(holder.WaitExit(), 0);
}

// Both processes of a case get the same spelling of the name, so the lower-case and slash prefixes
// check that such a form is accepted, not that two spellings meet in one mutex.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SharedMutex,
    ::testing::Values(MutexCase{"Any_32", "SemMCreate", "SemMCreate32", "\\SEM32\\"},
                      MutexCase{"32_Any", "SemMCreate32", "SemMCreate", "\\sem32\\"},
                      MutexCase{"32_32_Slashes", "SemMCreate32", "SemMCreate32", "/SEM32/"},
                      MutexCase{"Any_16", "SemMCreate", "SemMCreate16", "\\SEM\\"},
                      MutexCase{"16_16_Slashes", "SemMCreate16", "SemMCreate16", "/sem/"}),
    [](const ::testing::TestParamInfo<MutexCase>& info) { return info.param.label; });

TEST(SharedMutexTimeouts, ZeroAndNoDigitsTryOnceAndShowTheText) {
  Holder h = StartHolder("SemMCreate", "\\SEM32\\");
  ChildProcess& holder = h.process;
  const std::string& name = h.name;
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED");
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "parse arg name\n"
                                   "m = SemMCreate(name)\n"
                                   "say SemMClaim(m, 0, 'first')\n"
                                   "say SemMClaim(m, 'none')\n"
                                   "say SemMClaim(m, '0x10', 'hex')\n"
                                   "say SemMClaim(m, 1, '')\n",
                                   {name});
  // Four claims give four TIMEOUT lines; only the texts 'first' and 'hex' add a line, as the
  // missing and the empty text print nothing. A claim that waited without limit would end as
  // CLAIMED once the holder's 20 s wait ran out and it released.
  EXPECT_EQ(r.output, "first\nTIMEOUT\nTIMEOUT\nhex\nTIMEOUT\nTIMEOUT\n");
  LetHolderGo(h);
  // CLAIMED here means the post ended the holder's wait, so the mutex was held during all four
  // claims.
  EXPECT_EQ(holder.NextLine(), "go CLAIMED");
}

TEST(SharedMutexTimeouts, EmptyTimeoutWaitsWithoutLimit) {
  Holder h = StartHolder("SemMCreate", "\\SEM32\\");
  ChildProcess& holder = h.process;
  const std::string& name = h.name;
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED");
  ChildProcess waiter = SpawnReginaScript(LoadPackagePrologue() +
                                              "parse arg name\n"
                                              "m = SemMCreate(name)\n"
                                              "say SemMClaim(m, '', 'no limit')\n",
                                          {name});
  ASSERT_EQ(waiter.NextLine(), "no limit");
  // Well past any short timeout, the waiter still waits.
  std::string line;
  // Silence alone could also come from a waiter that had ended; the CLAIMED read after the release
  // rules that out. The 1.5 s must stay well below the holder's 20 s wait.
  EXPECT_FALSE(waiter.ReadLine(&line, 1500)) << line;
  LetHolderGo(h);
  EXPECT_EQ(waiter.NextLine(), "CLAIMED");
  EXPECT_EQ(waiter.WaitExit(), 0);
}

// The parameter is the name prefix, which selects the kind of mutex.
class DeadHolder : public ::testing::TestWithParam<const char*> {};

// A holder killed while another process waits: the waiter has the mutex.
TEST_P(DeadHolder, WaiterClaimsTheMutex) {
  Holder h = StartHolder("SemMCreate", GetParam());
  ChildProcess& holder = h.process;
  const std::string& name = h.name;
  const std::string& go = h.go;
  ASSERT_EQ(holder.NextLine(), "claim CLAIMED");
  // The waiter opens the go event itself, so that after the holder's death LetHolderGo ends the
  // waiter's hold instead. Its second claim, with timeout 0, checks that the new owner can claim
  // again at once.
  ChildProcess waiter = SpawnReginaScript(LoadPackagePrologue() +
                                              "parse arg name go\n"
                                              "m = SemMCreate(name)\n"
                                              "e = SemECreate(go)\n"
                                              "say SemMClaim(m, 20000, 'waiting')\n"
                                              "say 'again' SemMClaim(m, 0)\n"
                                              "call SemEWait e, 20000\n"
                                              "say 'release' SemMRelease(m)\n",
                                          {name, go});
  ASSERT_EQ(waiter.NextLine(), "waiting");
  // SIGKILL cannot be caught, so the holder's script gets no chance to release or close anything.
  holder.Kill(SIGKILL);
  holder.WaitExit();
  EXPECT_EQ(waiter.NextLine(), "CLAIMED");
  EXPECT_EQ(waiter.NextLine(), "again CLAIMED");
  // It really holds it: a third process cannot claim it meanwhile.
  ReginaResult third = RunReginaScript(
      LoadPackagePrologue() + "parse arg name\nsay SemMClaim(SemMCreate(name), 0)\n", {name});
  EXPECT_EQ(third.output, "TIMEOUT\n");
  LetHolderGo(h);
  EXPECT_EQ(waiter.NextLine(), "release ");
  EXPECT_EQ(waiter.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeadHolder, ::testing::Values("\\SEM32\\", "\\SEM\\"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The prefixes contain backslashes, which a test name may not, so names
                           // go by index and must follow the order of the values above.
                           return std::string(info.index == 0 ? "ScriptMutex32" : "ScriptMutex16");
                         });

TEST(SharedEvent, WaiterReleasedByAnotherProcessesPost) {
  std::string name = "\\SEM32\\" + Tag();
  ChildProcess waiter = SpawnReginaScript(LoadPackagePrologue() +
                                              "parse arg name\n"
                                              "e = SemECreate(name)\n"
                                              "say 'ready'\n"
                                              "say SemEWait(e, 20000, 'waiting')\n"
                                              "say 'count' SemEQueryPostCount(e)\n",
                                          {name});
  // The event must exist before the poster starts; otherwise the poster's SemECreate would make
  // it, with POSTONE.
  ASSERT_EQ(waiter.NextLine(), "ready");
  ASSERT_EQ(waiter.NextLine(), "waiting");
  ReginaResult poster = RunReginaScript(LoadPackagePrologue() +
                                            "parse arg name\n"
                                            "say SemEPost(SemECreate(name, 'POSTONE'))\n",
                                        {name});
  EXPECT_EQ(poster.output, "0\n");
  EXPECT_EQ(waiter.NextLine(), "CLAIMED");
  // Opened by name, the event kept the plain kind it was made with.
  EXPECT_EQ(waiter.NextLine(), "count 1");
  EXPECT_EQ(waiter.WaitExit(), 0);
}

TEST(SharedEvent, MinusOneWaitsWithoutLimit) {
  std::string name = "\\SEM32\\" + Tag();
  ChildProcess waiter = SpawnReginaScript(LoadPackagePrologue() +
                                              "parse arg name\n"
                                              "e = SemECreate(name)\n"
                                              "say SemEWait(e, -1, 'no limit')\n",
                                          {name});
  ASSERT_EQ(waiter.NextLine(), "no limit");
  std::string line;
  EXPECT_FALSE(waiter.ReadLine(&line, 1500)) << line;
  // The script's result is not looked at: a failed post would show as a missing CLAIMED from the
  // waiter.
  RunReginaScript(LoadPackagePrologue() + "parse arg name\ncall SemEPost SemECreate(name)\n",
                  {name});
  EXPECT_EQ(waiter.NextLine(), "CLAIMED");
  EXPECT_EQ(waiter.WaitExit(), 0);
}

TEST(SharedEvent, WaitTimesOutWithoutAPost) {
  std::string name = "\\SEM32\\" + Tag();
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "parse arg name\n"
                                   "e = SemECreate(name)\n"
                                   "call time 'R'\n"
                                   "say SemEWait(e, 500, 'waiting')\n"
                                   "say (time('E') >= 0.45) (time('E') < 10)\n"
                                   "say SemEWait(e, 0, 'once more')\n"
                                   "call SemEPost e\n"
                                   "say SemEWait(e, 0, 'not shown')\n",
                                   {name});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The wait after the post returns CLAIMED even with timeout 0, and its text stays unprinted
  // because the event is already posted.
  EXPECT_EQ(r.output, "waiting\nTIMEOUT\n1 1\nonce more\nTIMEOUT\nCLAIMED\n");
}

}  // namespace
}  // namespace torvisk::test
