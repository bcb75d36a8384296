// SPDX-License-Identifier: MIT
// The process functions through the real regina, on real processes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "other_user.h"
#include "proc_text.h"
#include "regina_runner.h"

namespace {

using torvisk::test::ChildProcess;
using torvisk::test::kOtherGid;
using torvisk::test::kOtherUid;
using torvisk::test::ReadableModuleCopy;
using torvisk::test::ReadProcText;
using torvisk::test::LoadPackagePrologue;
using torvisk::test::RunReginaScript;

// Gives an empty string when the link cannot be read, for instance because the process is gone.
// readlink adds no terminator, so the buffer starts zeroed and its last byte is held back.
std::string ExeOf(pid_t pid) {
  char link[4096] = {};
  std::string proc = "/proc/" + std::to_string(pid) + "/exe";
  return readlink(proc.c_str(), link, sizeof link - 1) > 0 ? link : "";
}

// Starts `sleep 1000` from the given file and waits until it runs it.
ChildProcess StartSleeper(const std::string& program) {
  ChildProcess c = ChildProcess::SpawnCommand({program, "1000"});
  // A bare name such as "sleep" is looked up by the system, so its full path is not known here and
  // an exe path ending in "/sleep" will do. A program given by path must match exactly.
  std::string wanted = program.find('/') == std::string::npos ? "" : program;
  // Until the exec has happened, /proc still shows the executable of the process that spawned the
  // child, and a name lookup would miss it. The wait is bounded at about 2 seconds (1000 times 2
  // ms), after which the child is returned as it is.
  for (int i = 0; i < 1000; ++i) {
    std::string exe = ExeOf(c.pid());
    if (wanted.empty() ? exe.size() > 6 && exe.substr(exe.size() - 6) == "/sleep" : exe == wanted)
      break;
    usleep(2000);
  }
  return c;
}

// A copy of sleep under a name that no other test's process has.
class UniqueProgram {
 public:
  // The process id keeps the name apart from other test processes. Two objects with one baseName
  // in the same test share the file name but not the folder, which
  // TwoExecutablesOfOneNameAreBothFound relies on.
  explicit UniqueProgram(const std::string& baseName) {
    // mkdtemp writes the chosen name into its argument, so this has to be a writable array. The
    // folder it makes is closed to other users until the chmod opens it.
    char pattern[] = "/tmp/torvisk-proc-XXXXXX";
    dir_ = mkdtemp(pattern);
    chmod(dir_.c_str(), 0755);
    name_ = baseName + std::to_string(getpid());
    path_ = dir_ + "/" + name_;
    std::ifstream in("/usr/bin/sleep", std::ios::binary);
    // The output stream is a temporary, closed at the end of this statement. Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream(path_, std::ios::binary) << in.rdbuf();
    chmod(path_.c_str(), 0755);
  }
  // The file goes first because rmdir takes only an empty folder. A process still running from the
  // file is not disturbed by the unlink.
  ~UniqueProgram() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& name() const { return name_; }
  ChildProcess Start() const { return StartSleeper(path_); }

 private:
  std::string dir_, name_, path_;
};

// The process's state letter from /proc/PID/stat ('Z' once it ended).
char StateOf(pid_t pid) {
  std::string text = ReadProcText("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold blanks or parentheses, so the
  // search is for the last one. In "12 (a) b) S 1" the state S is two characters after it.
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// A killed child stays a zombie until its parent collects it, so 'Z' counts as ended, as does '?'
// for a process that has no stat text any more.
bool Alive(pid_t pid) {
  usleep(100 * 1000);  // time for a signal that was sent to take effect
  char state = StateOf(pid);
  return state != 'Z' && state != '?';
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads "label N" followed by N lines of ids.
std::vector<unsigned long> ReadIds(const std::vector<std::string>& lines, const std::string& label) {
  // The blank after the label keeps "ids" from matching a longer word, and rfind with position 0
  // accepts a match at the start of the line alone.
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(label + " ", 0) == 0; });
  std::vector<unsigned long> ids;
  // A missing label gives the same empty result as a count of 0.
  if (it == lines.end()) return ids;
  unsigned long n = std::stoul(it->substr(label.size() + 1));
  // The second condition stops at the end of the output if fewer lines follow than the count
  // promised.
  for (unsigned long i = 1; i <= n && it + i != lines.end(); ++i) ids.push_back(std::stoul(it[i]));
  return ids;
}

// Appended to a script, this first ends the main part so that it cannot run on into the procedure.
// The caller puts the stem's name in the variable stem; "expose (stem)" then exposes both that
// variable and the stem it names. With stem = 'ids.' and two members it prints "ids 2" and then
// ids.1 and ids.2, the form ReadIds expects.
const char kPrintStem[] =
    "exit 0\n"
    "print: procedure expose (stem)\n"
    "  parse arg label\n"
    "  say label value(stem'0')\n"
    "  do i = 1 to value(stem'0'); say value(stem||i); end\n"
    "  return\n";

// Other sleep processes may be running on the machine, so the lists are checked for containing the
// three children, not for equality. The upper-case name must find them too, while a name with an
// extension, a full path and a shortened name must find nothing.
TEST(ProcessIDsOf, FindsEveryStartedSleepInListOrder) {
  std::vector<ChildProcess> sleepers;
  for (int i = 0; i < 3; ++i) sleepers.push_back(StartSleeper("sleep"));
  auto r = RunReginaScript(LoadPackagePrologue() +
                           "call ProcessIDsOf 'sleep', 'ids.'; stem = 'ids.'; call print 'ids'\n"
                           "call ProcessIDsOf 'SLEEP', 'up.'; stem = 'up.'; call print 'up'\n"
                           "call ProcessIDsOf 'sleep.exe', 'e.', '/usr/bin/sleep', 'p.', 'slee', 's.'\n"
                           "say 'none' e.0 p.0 s.0\n" +
                           kPrintStem);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto lines = Lines(r.output);
  for (const char* label : {"ids", "up"}) {
    std::vector<unsigned long> ids = ReadIds(lines, label);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << r.output;
    for (const ChildProcess& s : sleepers)
      EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<unsigned long>(s.pid())), ids.end())
          << label << " lacks " << s.pid() << "\n" << r.output;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "none 0 0 0"), lines.end()) << r.output;
}

// One program named several times in a call must give each stem the full list, with no stem filled
// twice over.
TEST(ProcessIDsOf, SameProgramTwiceFillsEachStemOnce) {
  UniqueProgram program("tvtwice");
  ChildProcess a = program.Start(), b = program.Start();
  const std::string n = program.name();
  // The same name, and the same name in another case, beside a program
  // that does not run.
  auto r = RunReginaScript(LoadPackagePrologue() + "call ProcessIDsOf '" + n + "', 'a.', " +
                           "'nosuchprogram', 'none.', '" + n + "', 'b.', translate('" + n +
                           "'), 'c.'\n"
                           "say 'counts' a.0 none.0 b.0 c.0\n"
                           "say 'ids' (a.1 < a.2) (a.1 a.2 = b.1 b.2) (a.1 a.2 = c.1 c.2)\n"
                           "say 'nothing more' symbol('a.3') symbol('b.3') symbol('c.3')\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // symbol() answers LIT for a variable that was never set, which shows that no third member was
  // written beyond the count of 2.
  EXPECT_EQ(r.output, "counts 2 0 2 2\nids 1 1 1\nnothing more LIT LIT LIT\n");
  const std::string ids = std::to_string(std::min(a.pid(), b.pid())) + " " +
                          std::to_string(std::max(a.pid(), b.pid()));
  // The first script compared the stems with each other; this one compares their contents with the
  // real process ids, lowest first whichever child started first.
  r = RunReginaScript(LoadPackagePrologue() + "call ProcessIDsOf '" + n + "', 'a.', '" + n +
                      "', 'b.'\nsay a.1 a.2\nsay b.1 b.2\n");
  EXPECT_EQ(r.output, ids + "\n" + ids + "\n");
}

TEST(ProcessIDsOf, TwoExecutablesOfOneNameAreBothFound) {
  UniqueProgram first("tvtwin"), second("tvtwin");
  ChildProcess a = first.Start(), b = second.Start();
  auto r = RunReginaScript(LoadPackagePrologue() + "call ProcessIDsOf '" + first.name() +
                           "', 'ids.'; stem = 'ids.'; call print 'ids'\n" + kPrintStem);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<unsigned long> expected{static_cast<unsigned long>(a.pid()),
                                      static_cast<unsigned long>(b.pid())};
  std::sort(expected.begin(), expected.end());
  // The name holds this test's process id, so no foreign process should share it and the whole
  // list can be compared.
  EXPECT_EQ(ReadIds(Lines(r.output), "ids"), expected) << r.output;
}

// The script is spawned, not just run, because the test needs the interpreter's process id to
// compare with.
TEST(MyProcessID, IsTheScriptsProcess) {
  ChildProcess script = torvisk::test::SpawnReginaScript(LoadPackagePrologue() +
                                                         "say MyProcessID()\n");
  std::string line;
  ASSERT_TRUE(script.ReadLine(&line));
  EXPECT_EQ(line, std::to_string(script.pid()));
  EXPECT_EQ(script.WaitExit(), 0);
}

TEST(KillProcess, EndsProcessesByIdAndByStems) {
  UniqueProgram program("tvkill");
  std::vector<ChildProcess> c;
  for (int i = 0; i < 5; ++i) c.push_back(program.Start());
  auto id = [&](int i) { return std::to_string(c[i].pid()); };
  // The three calls cover a plain id, a stem without period (P0 is the count, P1 and P2 the
  // members) beside an empty argument, and a process already told to end, named twice. All of them
  // must return 0.
  auto r = RunReginaScript(LoadPackagePrologue() +
                           "say KillProcess(" + id(0) + ")\n"
                           "P0 = 2; P1 = " + id(1) + "; P2 = " + id(2) + "\n"
                           "say KillProcess('P', '')\n"
                           "gone = " + id(0) + "\n"
                           "say KillProcess(gone, gone)\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "0\n0\n0\n");
  // WaitExit reports a child ended by a signal as 128 plus the signal number, so SIGTERM gives
  // 143. This shows which signal was used.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i].WaitExit(), 128 + SIGTERM) << i;
  EXPECT_TRUE(Alive(c[3].pid()));

  // A stem as ProcessIDsOf fills it, passed on unchanged.
  r = RunReginaScript(LoadPackagePrologue() + "call ProcessIDsOf '" + program.name() +
                      "', 'K.'\nsay K.0 KillProcess('K.')\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Of five processes of this name three have ended, so the stem must hold 2.
  EXPECT_EQ(r.output, "2 0\n");
  EXPECT_EQ(c[3].WaitExit(), 128 + SIGTERM);
  EXPECT_EQ(c[4].WaitExit(), 128 + SIGTERM);
}

TEST(KillProcess, ABadArgumentAnywhereEndsNothing) {
  UniqueProgram program("tvkeep");
  ChildProcess a = program.Start(), b = program.Start();
  const std::string ida = std::to_string(a.pid()), idb = std::to_string(b.pid());
  // The bad argument stands last, first, behind a good stem and id, and finally inside a stem
  // without period. Good ids come before it in three of the calls, so the processes survive only
  // if every argument is checked before the first signal is sent.
  auto r = RunReginaScript(LoadPackagePrologue() +
                           "call SemReturnValidAlways 'YES'\n"
                           "S.0 = 1; S.1 = " + ida + "\n"
                           "say KillProcess(" + ida + ", 'ABC')\n"
                           "say KillProcess('ABC', " + ida + ")\n"
                           "say KillProcess('S.', " + idb + ", '12AB')\n"
                           "BAD0 = 1; BAD1 = 'x'\n"
                           "say KillProcess(" + idb + ", 'BAD')\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string m1052 =
      "ERROR: SEM1052E: Not all arguments to KILLPROCESS are process ID's or stems.\n";
  EXPECT_EQ(r.output, m1052 + m1052 + m1052 + m1052);
  EXPECT_TRUE(Alive(a.pid()));
  EXPECT_TRUE(Alive(b.pid()));

  // Without the error-text switch the refusal is REXX error 40.
  r = RunReginaScript(LoadPackagePrologue() + "signal on syntax\ncall KillProcess " + ida +
                      ", 'ABC'\nexit 0\nsyntax: say 'error' rc\n");
  EXPECT_EQ(r.output, "error 40\n");
  EXPECT_TRUE(Alive(a.pid()));
}

// Members of a stem with a period are passed over when they are no whole number, and the call
// still returns 0. This differs from a stem without period, whose bad member refuses the whole
// call in the test above. The empty X.7 must not end the walk either: X.8 behind it is still
// killed.
TEST(KillProcess, StemValuesThatAreNotWholeNumbersNameNoProcess) {
  UniqueProgram program("tvvalue");
  std::vector<ChildProcess> c;
  for (int i = 0; i < 7; ++i) c.push_back(program.Start());
  auto id = [&](int i) { return std::to_string(c[i].pid()); };
  // Members 1 to 6 read as a number the C library's way, but none is one.
  auto r = RunReginaScript(LoadPackagePrologue() +
                           "X.0 = 8\n"
                           "X.1 = '" + id(0) + "x'\n"
                           "X.2 = ' " + id(1) + "'\n"
                           "X.3 = '" + id(2) + " '\n"
                           "X.4 = '+" + id(3) + "'\n"
                           "X.5 = '" + id(4) + ".0'\n"
                           "X.6 = '" + id(5) + "'||'00'x\n"
                           "X.7 = ''\n"
                           "X.8 = '" + id(6) + "'\n"
                           "say KillProcess('X.')\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "0\n");
  EXPECT_EQ(c[6].WaitExit(), 128 + SIGTERM);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Alive(c[i].pid())) << "member " << i + 1;
}

// The count is the largest 32-bit unsigned value, so walking it in full would take very long.
// Members 2 to 1999999 are unset; the walk must give up inside that gap, end the first process,
// leave the second alone and still return 0.
TEST(KillProcess, AHugeCountEndsPastMissingMembers) {
  UniqueProgram program("tvhuge");
  ChildProcess a = program.Start(), b = program.Start();
  // Far more missing members than end the walk lie between the two.
  auto r = RunReginaScript(LoadPackagePrologue() +
                           "ids.0 = 4294967295; ids.1 = " + std::to_string(a.pid()) + "\n"
                           "ids.2000000 = " + std::to_string(b.pid()) + "\n"
                           "say KillProcess('ids.')\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "0\n");
  EXPECT_EQ(a.WaitExit(), 128 + SIGTERM);
  EXPECT_TRUE(Alive(b.pid()));
}

// User and system time the process has used, in clock ticks.
long CpuTicksOf(pid_t pid) {
  std::string text = ReadProcText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  // A process that is gone counts as 0 ticks.
  if (close == std::string::npos) return 0;
  // Skipping the parenthesis and the blank makes the first word read the state, which is why the
  // loop below starts counting at 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Every member exists (a stem's default value), so only a stop signal ends
// the walk, in the check of a stem without period and in the kill pass.
TEST(KillProcess, AStopSignalEndsALongWalk) {
  // The defaults keep each walk going without killing anything on the way. In the kill pass 'none'
  // is no number and is passed over. In the check pass such a value would be refused at the first
  // member, so the default there is 0, and X.Y0 holds the count for members X.Y1, X.Y2 and so on.
  struct {
    const char* what;
    const char* setup;
    const char* argument;
  } cases[] = {
      {"kill pass", "X. = 'none'; X.0 = 4294967295", "'X.'"},
      {"check pass", "X. = 0; X.Y0 = 4294967295", "'X.Y'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess script = torvisk::test::SpawnReginaScript(
        LoadPackagePrologue() + "signal on halt\n" + c.setup +
        "\nsay 'CALLING'\n"
        "call KillProcess " + c.argument + "\n"
        "say 'RETURNED'\n"
        "exit 0\n"
        "halt: say 'HALTED'; exit 3\n");
    ASSERT_TRUE(script.WaitForLine("CALLING"));
    // Signalled once it has spent a while in the call, not before it.
    const long before = CpuTicksOf(script.pid());
    // Processor time is measured because elapsed time proves nothing on a busy machine. 20 ticks
    // are 0.2 seconds at the usual 100 per second, and the loop gives up after roughly 10 seconds.
    for (int i = 0; i < 1000 && CpuTicksOf(script.pid()) < before + 20; ++i) usleep(10 * 1000);
    script.Kill(SIGINT);
    std::string line;
    // Without the stop the walk would take many minutes.
    ASSERT_TRUE(script.ReadLine(&line, 60000)) << "still walking";
    // The halt condition must be raised before the clause after the call runs, so RETURNED may not
    // appear. Exit code 3 confirms that the script left through its halt label.
    EXPECT_EQ(line, "HALTED");
    EXPECT_EQ(script.WaitExit(), 3);
  }
}

int NiceOf(pid_t pid) {
  // -1 is both a valid nice value and getpriority's failure result; errno tells them apart only if
  // it was cleared first. The tests here expect 4, 17 and 0, so a failure cannot pass as a match.
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

// The levels run opposite to nice values: -4 becomes nice 4. Both steps raise the nice value,
// which an ordinary user may do, so this test needs no root. The second call also gives its
// letters in lower case.
TEST(PrioritySet, ChangesAChildVisibleInProc) {
  ChildProcess child = StartSleeper("sleep");
  const std::string id = std::to_string(child.pid());
  auto r = RunReginaScript(LoadPackagePrologue() +
                           "say PrioritySet(-4, 'R', 'P', " + id + ")\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "0\n");
  EXPECT_EQ(NiceOf(child.pid()), 4);
  r = RunReginaScript(LoadPackagePrologue() + "say PrioritySet(2, 'i', 'r', " + id + ")\n");
  EXPECT_EQ(r.output, "0\n");
  EXPECT_EQ(sched_getscheduler(child.pid()), SCHED_IDLE);
  EXPECT_EQ(NiceOf(child.pid()), 17);  // idle time level 2
}

// For a child that runs regina itself: this build's module, as the
// regina runner sets it up.
void UseThisBuildsModule() {
  setenv("REGINA_ADDON_DIR", torvisk::test::BuildDir().c_str(), 1);
  setenv("LD_LIBRARY_PATH", torvisk::test::BuildDir().c_str(), 1);
#ifdef TORVISK_TEST_ASAN_RUNTIME
  setenv("LD_PRELOAD", TORVISK_TEST_ASAN_RUNTIME, 1);
  // The final 0 keeps a value that is already set, whereas the other variables are overwritten.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
#endif
}

// Runs regina as the user nobody, with the module of a readable copy
// (args: the copy's folder, the script).
TORVISK_TEST_CHILD(regina_as_nobody) {
  UseThisBuildsModule();
  // Both folders set just before are replaced by the copy's, since the other user may have no
  // access to the build folder.
  setenv("REGINA_ADDON_DIR", args[0].c_str(), 1);
  setenv("LD_LIBRARY_PATH", args[0].c_str(), 1);
  // The group has to change first: once the user id is no longer root's, changing the group is not
  // permitted. Setting real, effective and saved ids together leaves no way back to root.
  if (setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
      setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
    return 2;
  execl(TORVISK_TEST_REGINA, TORVISK_TEST_REGINA, args[1].c_str(), static_cast<char*>(nullptr));
  // Reached only if execl failed.
  return 127;
}

TEST(PrioritySet, RefusedForLackOfPrivilege) {
  TORVISK_REQUIRE_ROOT("runs regina as another user");
  ChildProcess rootChild = StartSleeper("sleep");
  const std::string id = std::to_string(rootChild.pid());
  ReadableModuleCopy copy;
  std::string script = copy.AddFile("as_nobody.rexx",
                                    LoadPackagePrologue() +
                                        "before = PriorityQuery()\n"
                                        "say PrioritySet(1)\n"
                                        "say PrioritySet(, 'T')\n"
                                        "say (PriorityQuery() = before)\n"
                                        "say PrioritySet(-1, 'R', 'P', " + id + ")\n"
                                        "say KillProcess(" + id + ")\n");
  ASSERT_TRUE(copy.ok()) << copy.path();
  ChildProcess nobody = ChildProcess::Spawn("regina_as_nobody", {copy.path(), script});
  std::string output, line;
  while (nobody.ReadLine(&line)) output += line + "\n";
  EXPECT_EQ(nobody.WaitExit(), 0) << output;
  // The three priority changes are refused with 5, and the 1 in between says the script's own
  // priority stayed as it was. KillProcess returns 0 even though the signal could not be
  // delivered, so the state of the root process is checked separately below.
  EXPECT_EQ(output, "5\n5\n1\n5\n0\n");
  EXPECT_EQ(NiceOf(rootChild.pid()), 0);
  EXPECT_TRUE(Alive(rootChild.pid()));
}

// Runs regina where /proc cannot be read: in a mount namespace of its own
// without it.
TORVISK_TEST_CHILD(regina_without_proc) {
  UseThisBuildsModule();
  // Where the system does not allow this, exit code 77 tells the test to skip instead of fail.
  if (unshare(CLONE_NEWNS) != 0) return 77;
  // Must come before the unmounting. With shared mounts, detaching /proc here would carry over to
  // the namespace the test runner lives in.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  // The first unmount must succeed, or /proc would still be readable and the test would prove
  // nothing. MNT_DETACH works even while /proc is in use.
  if (umount2("/proc", MNT_DETACH) != 0) return 77;
  // A /proc mounted over another (as `unshare --mount-proc` does) leaves
  // the one below: every one goes.
  while (umount2("/proc", MNT_DETACH) == 0) {
  }
  execl(TORVISK_TEST_REGINA, TORVISK_TEST_REGINA, args[0].c_str(), static_cast<char*>(nullptr));
  return 127;
}

TEST(ProcessIDsOf, ASnapshotThatFailsFindsNothing) {
  char pattern[] = "/tmp/torvisk-proc-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string script = dir + "/no_proc.rexx";
  // The temporary stream is flushed and closed at the end of this statement, before the child
  // reads the script. regina itself is certainly running, so me.0 = 0 shows that the failure, not
  // a lack of matches, emptied the results. ids.1 must keep 'old': the counts are set, the members
  // are not touched.
  std::ofstream(script) << LoadPackagePrologue()
                        << "ids.1 = 'old'\n"
                           "say ProcessIDsOf('sleep', 'ids.', 'regina', 'me.') ids.0 me.0 ids.1\n";
  ChildProcess child = ChildProcess::Spawn("regina_without_proc", {script});
  std::string output, line;
  while (child.ReadLine(&line)) output += line + "\n";
  int status = child.WaitExit();
  // Cleaning up waits for the child's end, since it reads the script, and comes before the skip,
  // which leaves the function.
  unlink(script.c_str());
  rmdir(dir.c_str());
  if (status == 77) GTEST_SKIP() << "no mount namespace here";
#ifdef TORVISK_TEST_ASAN_RUNTIME
  // The sanitizer runtime's own work at exit needs /proc: only the output
  // is the script's.
  EXPECT_EQ(output.substr(0, output.find("old\n") + 4),
            "Error querying system: rc = 2\n0 0 0 old\n");
#else
  // The failed query is reported as text and must not make the script itself fail.
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "Error querying system: rc = 2\n0 0 0 old\n");
#endif
}

}  // namespace
