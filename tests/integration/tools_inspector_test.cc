// SPDX-License-Identifier: MIT
// torvisk-sem against real holders: regina scripts in other processes that
// hold, post, open and die, and the tool run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <random>

#include "child_process.h"
#include "other_user.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/local/sem_report.h"
#include "regina_runner.h"

namespace torvisk::test {
namespace {

std::string Tool() { return BuildDir() + "/torvisk-sem"; }

struct ToolResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
  std::vector<std::string> lines;
};

ToolResult RunProgram(const std::vector<std::string>& argv) {
  ChildProcess child = ChildProcess::SpawnCommand(argv);
  ToolResult r;
  std::string line;
  while (child.ReadLine(&line, 30000)) {
    r.output += line + "\n";
    r.lines.push_back(line);
  }
  r.exitCode = child.WaitExit();
  return r;
}

// The line of `list` output for one semaphore, or "".
std::string LineFor(const ToolResult& r, const std::string& kind, const std::string& name) {
  for (const std::string& line : r.lines)
    if (line.rfind(kind + " ", 0) == 0 && line.find("  " + name + " ") != std::string::npos)
      return line;
  return "";
}

// Collapses runs of blanks, so a line reads the same whatever the column widths.
std::string Squeezed(const std::string& line) {
  std::istringstream in(line);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// "open N" is read from /proc just before the semaphores themselves, so a
// listing is a moment's view while the scripts around it start and end.
// A few listings, then, before one is judged.
template <typename Run, typename Good>
ToolResult Settled(Run run, Good good) {
  ToolResult r = run();
  for (int attempt = 1; attempt < 5 && !good(r); ++attempt) r = run();
  return r;
}

std::string UniqueName(const std::string& prefix, const std::string& what) {
  return prefix + "TVINSP" + std::to_string(getpid()) + "\\" + what;
}

// Holds a mutex, posts a plain event three times, sets a 16-bit
// semaphore, then waits until it is killed.
const char kHolder[] =
    "parse arg mutex event sem16 forever\n"
    "m = SemMCreate(mutex); call SemMClaim m\n"
    "e = SemECreate(event); call SemEPost e; call SemEPost e; call SemEPost e\n"
    "p = SemECreate(event'P', 'POSTONE', 'AUTORESET'); call SemEPost p\n"
    "s = SemMCreate16(sem16); call SemMClaim s\n"
    "w = SemECreate(forever)\n"
    "say 'ready'\n"
    "call SemEWait w\n";

// Opens the names it is given and waits until it is killed.
const char kOpener[] =
    "parse arg mutex event forever\n"
    "m = SemMCreate(mutex)\n"
    "if event <> '-' then e = SemECreate(event)\n"
    "w = SemECreate(forever)\n"
    "say 'ready'\n"
    "call SemEWait w\n";

// Where the tests run. As root, as a user of their own (uid 100000 + pid:
// no other process running now has this pid, so no other test this uid)
// with a namespace directory of that user's: nothing another test does to
// the shared directory (a burst of creates, a clean) reaches them, and the
// tool and the scripts come from a copy that user can read. Without root,
// as the caller, in the caller's directory.
class TorviskSem : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = Tool();
    if (geteuid() != 0) return;
    uid_ = 100000 + static_cast<uid_t>(getpid());
    dir_ = "/dev/shm/torvisk-" + std::to_string(uid_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    tool_ = copy_.path() + "/torvisk-sem";
    std::filesystem::copy_file(Tool(), tool_, ignored);
    chmod(tool_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool isolated() const { return !dir_.empty(); }
  // A command as the tests' user.
  std::vector<std::string> As(const std::vector<std::string>& command) {
    if (!isolated()) return command;
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(uid_),
                                  "--regid=" + std::to_string(uid_), "--clear-groups", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  ToolResult RunTool(const std::vector<std::string>& args) {
    std::vector<std::string> command{tool_};
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(As(command));
  }
  ChildProcess SpawnScript(const std::string& text, const std::vector<std::string>& args) {
    if (!isolated()) return SpawnReginaScript(LoadPackagePrologue() + text, args);
    const std::string file =
        copy_.AddFile("script" + std::to_string(scripts_++) + ".rexx", LoadPackagePrologue() + text);
    std::vector<std::string> command{"env", copy_.AddonDirSetting(), copy_.LibraryPathSetting(),
                                     TORVISK_TEST_REGINA, file};
    command.insert(command.end(), args.begin(), args.end());
    return ChildProcess::SpawnCommand(As(command));
  }
  // A script that waits once it has said "ready".
  ChildProcess Start(const char* script, const std::vector<std::string>& args) {
    ChildProcess child = SpawnScript(script, args);
    EXPECT_TRUE(child.WaitForLine("ready", 20000));
    return child;
  }
  std::string RunScript(const std::string& text, const std::vector<std::string>& args) {
    ChildProcess child = SpawnScript(text, args);
    std::string output, line;
    while (child.ReadLine(&line, 30000)) output += line + "\n";
    child.WaitExit();
    return output;
  }

  uid_t uid_ = 0;
  std::string dir_, tool_;
  ReadableModuleCopy copy_;
  int scripts_ = 0;
};

TEST_F(TorviskSem, ListsHoldersPostsAndOpenCountsOfOtherProcesses) {
  const std::string mutex = UniqueName("\\SEM32\\", "MUTEX"), event = UniqueName("\\SEM32\\", "EVENT"),
                    sem16 = UniqueName("\\SEM\\", "OLD"), forever = UniqueName("\\SEM32\\", "FOREVER");
  ChildProcess holder = Start(kHolder, {mutex, event, sem16, forever});
  ChildProcess opener = Start(kOpener, {mutex, event, forever});
  // The same names in the other namespaces: an event named as the mutex.
  ChildProcess crosswise = Start(kOpener, {event, mutex, forever});
  const std::string pid = std::to_string(holder.pid());

  struct Expected {
    std::string kind, name, line;
  };
  const Expected expected[] = {
      {"mutex", mutex, "mutex " + mutex + " held by pid " + pid + " tid " + pid + ", 1 request open 2"},
      {"event", event, "event (plain) " + event + " posted, 3 posts open 2"},
      {"event", event + "P", "event (post-one auto-reset) " + event + "P posted, 1 post open 1"},
      {"16-bit", sem16, "16-bit " + sem16 + " held by pid " + pid + " open 1"},
      {"event", forever, "event (plain) " + forever + " reset, 0 posts open 3"},
      {"event", mutex, "event (plain) " + mutex + " reset, 0 posts open 1"},
      {"mutex", event, "mutex " + event + " free open 1"},
  };
  ToolResult list = Settled([&] { return RunTool({"list"}); },
                            [&](const ToolResult& r) {
                              for (const Expected& e : expected)
                                if (Squeezed(LineFor(r, e.kind, e.name)) != e.line) return false;
                              return true;
                            });
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const Expected& e : expected)
    EXPECT_EQ(Squeezed(LineFor(list, e.kind, e.name)), e.line) << list.output;

  // show: either spelling, any case; a \SEM32\ name finds the mutex and
  // the event of that name alike.
  std::string spelled = mutex;
  for (char& c : spelled) c = c == '\\' ? '/' : static_cast<char>(tolower(c));
  ToolResult show = RunTool({"show", spelled});
  ASSERT_EQ(show.exitCode, 0) << show.output;
  ASSERT_EQ(show.lines.size(), 2u) << show.output;
  EXPECT_EQ(Squeezed(show.lines[0]), Squeezed(LineFor(list, "mutex", mutex)));
  EXPECT_EQ(Squeezed(show.lines[1]), Squeezed(LineFor(list, "event", mutex)));
  ToolResult sem16Show = RunTool({"show", "/sem/" + sem16.substr(5)});
  ASSERT_EQ(sem16Show.lines.size(), 1u) << sem16Show.output;
  EXPECT_EQ(Squeezed(sem16Show.lines[0]), Squeezed(LineFor(list, "16-bit", sem16)));

  // Looking changed nothing: the holder still holds, the posts are there.
  auto same = [&](const ToolResult& r) {
    return Squeezed(LineFor(r, "mutex", mutex)) == Squeezed(LineFor(list, "mutex", mutex)) &&
           Squeezed(LineFor(r, "event", event)) == Squeezed(LineFor(list, "event", event));
  };
  ToolResult again = Settled([&] { return RunTool({"list"}); }, same);
  EXPECT_EQ(Squeezed(LineFor(again, "mutex", mutex)), Squeezed(LineFor(list, "mutex", mutex)));
  EXPECT_EQ(Squeezed(LineFor(again, "event", event)), Squeezed(LineFor(list, "event", event)));
}

TEST_F(TorviskSem, JsonParsesAndCarriesTheSameState) {
  const std::string mutex = UniqueName("\\SEM32\\", "JMUTEX"), event = UniqueName("\\SEM32\\", "JEVENT"),
                    sem16 = UniqueName("\\SEM\\", "JOLD"), forever = UniqueName("\\SEM32\\", "JFOREVER");
  ChildProcess holder = Start(kHolder, {mutex, event, sem16, forever});
  const std::string pid = std::to_string(holder.pid());
  // python3's own parser is the judge; then the fields of our entries.
  const char kCheck[] =
      "import json, sys\n"
      "for s in json.load(sys.stdin):\n"
      "    if 'TVINSP' + sys.argv[1] + '\\\\J' in s['name']:\n"
      "        print(s['kind'], s['name'], s['state'], s.get('ownerPid', '-'), s.get('holderPid', '-'),\n"
      "              s.get('eventKind', '-'), s.get('posts', '-'), s['open'], s['file'][:4])\n";
  std::vector<std::string> expected{
      "mutex " + mutex + " held " + pid + " - - - 1 mtx2",
      "event " + event + " posted - - plain 3 1 evt2",
      "event " + event + "P posted - - post-one auto-reset 1 1 evt2",
      "event " + forever + " reset - - plain 0 1 evt2",
      "16-bit " + sem16 + " held - " + pid + " - - 1 s162",
  };
  std::sort(expected.begin(), expected.end());
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  ToolResult r = Settled(
      [&] {
        return RunProgram(As({"sh", "-c",
                              "\"$0\" list --json > \"$1\" && python3 -m json.tool \"$1\" > /dev/null && "
                              "python3 -c \"$2\" \"$3\" < \"$1\"; s=$?; rm -f \"$1\"; exit $s",
                              tool_, "/tmp/torvisk-sem-list-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()) + ".json",
                              kCheck, std::to_string(getpid())}));
      },
      [&](const ToolResult& one) { return sorted(one.lines) == expected; });
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(sorted(r.lines), expected) << r.output;

  ToolResult show =
      RunProgram(As({"sh", "-c", "\"$0\" show \"$1\" --json | python3 -m json.tool", tool_, sem16}));
  EXPECT_EQ(show.exitCode, 0) << show.output;
  EXPECT_NE(show.output.find("\"holderPid\": " + pid), std::string::npos) << show.output;
}

// Opens events of the names given in hexadecimal (any bytes) and waits
// until it is killed.
const char kHexNamesHolder[] =
    "parse arg forever hexnames\n"
    "do i = 1 to words(hexnames)\n"
    "  h.i = SemECreate(x2c(word(hexnames, i)))\n"
    "end\n"
    "w = SemECreate(forever)\n"
    "say 'ready'\n"
    "call SemEWait w\n";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

TEST_F(TorviskSem, NamesOfAnyBytesAreValidJsonAndNoCommandToTheTerminal) {
  const std::string prefix = UniqueName("\\SEM32\\", "U");
  const std::string forever = UniqueName("\\SEM32\\", "BFOREVER");
  struct Case {
    std::string name;   // as created (letters upper-case already)
    std::string shown;  // in the text listing
    bool utf8;
  };
  const std::vector<Case> cases = {
      {prefix + "1\xf8\xf8\x80\x80", prefix + "1\xf8\xf8\\x80\\x80", false},
      {prefix + "2\xc2\x9b" "31M", prefix + "2\\xC2\\x9B31M", true},
      {prefix + "3\x9b" "31M\x7f", prefix + "3\\x9B31M\\x7F", false},
      {prefix + "4\xe2\x82\xac\xc3\x9c", prefix + "4\xe2\x82\xac\xc3\x9c", true},
  };
  std::string hexNames;
  for (const Case& c : cases) hexNames += " " + Hex(c.name);
  ChildProcess holder = Start(kHexNamesHolder, {forever + hexNames});

  // Text: every control escaped, UTF-8 text kept whole.
  ToolResult list = Settled([&] { return RunTool({"list"}); },
                            [&](const ToolResult& r) { return !LineFor(r, "event", cases[0].shown).empty(); });
  ASSERT_EQ(list.exitCode, 0) << list.output;
  for (const Case& c : cases) EXPECT_NE(LineFor(list, "event", c.shown), "") << c.shown << "\n" << list.output;
  for (const std::string& line : list.lines)
    for (unsigned char byte : line) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && byte != 0x9B) << line;

  // JSON: python3 parses it; a name outside UTF-8 has its bytes in
  // name_hex, and a UTF-8 name is exact with no name_hex.
  const char kCheck[] =
      "import json, sys\n"
      "for s in json.load(sys.stdin):\n"
      "    if s['name'].startswith(sys.argv[1]):\n"
      "        print(s['name'].encode('utf-8').hex(), s.get('name_hex', '-'))\n";
  ToolResult r = RunProgram(As({"sh", "-c",
                                "\"$0\" list --json > \"$1\" && python3 -m json.tool \"$1\" > /dev/null && "
                                "python3 -c \"$2\" \"$3\" < \"$1\"; s=$?; rm -f \"$1\"; exit $s",
                                tool_, "/tmp/torvisk-sem-bytes-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()) + ".json",
                                kCheck, prefix}));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r.lines.size(), cases.size()) << r.output;
  std::vector<std::string> lines = r.lines;
  std::sort(lines.begin(), lines.end());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string asText, nameHex;
    words >> asText >> nameHex;
    if (cases[i].utf8) {
      EXPECT_EQ(asText, Hex(cases[i].name));
      EXPECT_EQ(nameHex, "-");
    } else {
      EXPECT_NE(asText.find("efbfbd"), std::string::npos) << asText;  // U+FFFD in the lossy name
      EXPECT_EQ(nameHex, Hex(cases[i].name));
    }
  }
}

TEST_F(TorviskSem, AKilledOwnerShowsAsOwnerDiedAndTheNextClaimGetsIt) {
  const std::string mutex = UniqueName("\\SEM32\\", "DIED"), event = UniqueName("\\SEM32\\", "DEVENT"),
                    sem16 = UniqueName("\\SEM\\", "DOLD"), forever = UniqueName("\\SEM32\\", "DFOREVER");
  ChildProcess holder = Start(kHolder, {mutex, event, sem16, forever});
  ChildProcess opener = Start(kOpener, {mutex, "-", forever});
  const std::string pid = std::to_string(holder.pid());
  holder.Kill(SIGKILL);
  holder.WaitExit();

  const std::string died = "mutex " + mutex + " owner died (was pid " + pid + " tid " + pid + ") open 1";
  ToolResult list = Settled([&] { return RunTool({"list"}); },
                            [&](const ToolResult& r) { return Squeezed(LineFor(r, "mutex", mutex)) == died; });
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_EQ(Squeezed(LineFor(list, "mutex", mutex)), died) << list.output;
  // Looking took nothing over: a claim still learns of the death.
  EXPECT_EQ(RunScript("parse arg name\nsay SemMClaim(SemMCreate(name), 0)\n", {mutex}), "CLAIMED\n");
}

TEST_F(TorviskSem, WrongUseSaysWhyAndFails) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  };
  const std::string missing = UniqueName("\\SEM32\\", "NONE");
  const Case cases[] = {
      {{}, 2, "torvisk-sem: no command given"},
      {{"frobnicate"}, 2, "torvisk-sem: unknown command frobnicate"},
      {{"show"}, 2, "torvisk-sem: wrong arguments for show"},
      {{"list", "extra"}, 2, "torvisk-sem: wrong arguments for list"},
      {{"clean", "--json"}, 2, "torvisk-sem: wrong arguments for clean"},
      {{"list", "--all"}, 2, "torvisk-sem: unknown option --all"},
      {{"show", "JOBS"}, 1,
       "torvisk-sem: \"JOBS\" is not a semaphore name (\\SEM32\\... or \\SEM\\..., at most 255 "
       "characters) (123)"},
      {{"show", missing}, 1, "torvisk-sem: no semaphore named " + missing + " (187)"},
      {{"show", "\\SEM32\\\x1b]0;x\x07"}, 1, "torvisk-sem: no semaphore named \\SEM32\\\\x1B]0;x\\x07 (187)"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], c.firstLine);
    if (c.exitCode == 2) {
      EXPECT_NE(r.output.find("usage: torvisk-sem list"), std::string::npos) << r.output;
    }
  }
  ToolResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.lines.size(), 4u) << help.output;
}

// What only a namespace of the tests' own shows: a clean, refusals, a lock
// that is not given up.
using TorviskSemAsAnotherUser = TorviskSem;

TEST_F(TorviskSemAsAnotherUser, CleanRemovesWhatNobodyHoldsAndKeepsTheRest) {
  TORVISK_REQUIRE_ROOT("cleans a namespace of its own, as a user of its own");
  const std::string mutex = "\\SEM32\\KEPT", event = "\\SEM32\\STALE", sem16 = "\\SEM\\STALE16",
                    forever = "\\SEM32\\FOREVER";
  ChildProcess holder = Start(kHolder, {mutex, event, sem16, forever});
  ChildProcess opener = Start(kOpener, {mutex, "-", forever});
  const std::string pid = std::to_string(holder.pid());
  holder.Kill(SIGKILL);
  holder.WaitExit();

  const std::string stale = "event (plain) " + event +
                            " posted, 3 posts open 0 (left by processes gone; clean removes it)";
  ToolResult before = Settled([&] { return RunTool({"list"}); },
                              [&](const ToolResult& r) { return Squeezed(LineFor(r, "event", event)) == stale; });
  ASSERT_EQ(before.exitCode, 0) << before.output;
  EXPECT_EQ(Squeezed(LineFor(before, "event", event)), stale) << before.output;
  EXPECT_EQ(before.lines.size(), 5u) << before.output;

  ToolResult clean = RunTool({"clean"});
  ASSERT_EQ(clean.exitCode, 0) << clean.output;
  std::vector<std::string> removed;
  for (const std::string& line : clean.lines)
    if (line.rfind("removed \\", 0) == 0) removed.push_back(line);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"removed " + event, "removed " + event + "P",
                                                "removed " + sem16}))
      << clean.output;

  // What the opener still has is kept, the dead owner's mutex included.
  const std::vector<std::string> kept{
      "mutex " + mutex + " owner died (was pid " + pid + " tid " + pid + ") open 1",
      "event (plain) " + forever + " reset, 0 posts open 1"};
  auto squeezedLines = [](const ToolResult& r) {
    std::vector<std::string> lines;
    for (const std::string& line : r.lines) lines.push_back(Squeezed(line));
    return lines;
  };
  ToolResult after = Settled([&] { return RunTool({"list"}); },
                             [&](const ToolResult& r) { return squeezedLines(r) == kept; });
  EXPECT_EQ(squeezedLines(after), kept) << after.output;
  ToolResult again = RunTool({"clean"});
  EXPECT_EQ(again.output, "nothing to remove\n");
}

TEST_F(TorviskSemAsAnotherUser, AnUnsafeDirectoryIsRefused) {
  TORVISK_REQUIRE_ROOT("runs the tool as a user of its own");
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), uid_, uid_), 0);
  ToolResult fine = RunTool({"list"});
  EXPECT_EQ(fine.exitCode, 0) << fine.output;
  EXPECT_EQ(fine.output, "");
  const std::string refused = "torvisk-sem: list: " + dir_ +
                              " is open to group or others (mode 0755; it must be 0700): access "
                              "denied (5); until it is removed nobody can use semaphores as this "
                              "user (an administrator: rm -rf " + dir_ + ")\n";
  // Open to others.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ToolResult open = RunTool({"list"});
  EXPECT_EQ(open.exitCode, 1);
  EXPECT_EQ(open.output, refused);
  // Another user's.
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
  ToolResult foreign = RunTool({"clean"});
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_NE(foreign.output.find("access denied (5)"), std::string::npos) << foreign.output;
  // A link to a directory of the user's.
  std::error_code error;
  ASSERT_GT(std::filesystem::remove_all(dir_, error), 0u) << error.message();
  const std::string real = copy_.path() + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(chown(real.c_str(), uid_, uid_), 0);
  ASSERT_EQ(symlink(real.c_str(), dir_.c_str()), 0);
  ToolResult link = RunTool({"show", "\\SEM32\\X"});
  EXPECT_EQ(link.exitCode, 1);
  EXPECT_NE(link.output.find("access denied (5)"), std::string::npos) << link.output;
  unlink(dir_.c_str());
}

TEST_F(TorviskSemAsAnotherUser, FilesNotOfTheUsersOwnAreSkippedAndNeverWaitedOn) {
  TORVISK_REQUIRE_ROOT("makes FIFOs and another user's files in a namespace of its own");
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), uid_, uid_), 0);
  struct Planted {
    std::string name;
    std::string why;
  };
  const Planted planted[] = {
      {"chunk-0007", "open to group or others (mode 0644)"},
      {"evt2-0123456789abcdef", "a symbolic link"},
      {"inc-00000000000000aa", "a FIFO"},
      {"mtx2-0123456789abcdef", "a FIFO"},
      {"s162-0123456789abcdef", "owned by uid 0"},
      {"tmp-00000000000000bb", "a FIFO"},
  };
  for (const Planted& p : planted) {
    const std::string path = dir_ + "/" + p.name;
    if (p.why == "a FIFO") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (p.why == "a symbolic link") {
      ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0);
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
      if (p.why.rfind("open to", 0) == 0) {
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
      }
    }
    if (p.why != "owned by uid 0") {
      ASSERT_EQ(lchown(path.c_str(), uid_, uid_), 0);
    }
  }
  std::vector<std::string> said;
  for (const Planted& p : planted)
    said.push_back("torvisk-sem: skipped " + dir_ + "/" + p.name + ": it is " + p.why +
                   ", not a private regular file of yours");
  // Each command is bounded from outside: a wait on a FIFO would hold it
  // (and the namespace lock) for ever.
  for (const char* command : {"clean", "list"}) {
    SCOPED_TRACE(command);
    ToolResult r = RunProgram(As({"timeout", "20", tool_, command}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> skipped, rest;
    for (const std::string& line : r.lines)
      (line.rfind("torvisk-sem: skipped ", 0) == 0 ? skipped : rest).push_back(line);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, said) << r.output;
    EXPECT_EQ(rest, std::string(command) == "clean" ? std::vector<std::string>{"nothing to remove"}
                                                    : std::vector<std::string>{})
        << r.output;
  }
  // Nothing of them was removed, and the lock is free for the user's scripts.
  for (const Planted& p : planted) {
    struct stat st;
    EXPECT_EQ(lstat((dir_ + "/" + p.name).c_str(), &st), 0) << p.name;
  }
  EXPECT_EQ(RunScript("say SemMCreate('\\SEM32\\AFTER')\n", {}), "SP00000000\n");
}

// How torvisk names the owner of a directory it will not use: the uid, and
// the user name in brackets where the system has one.
std::string OwnerText(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  if (const struct passwd* entry = getpwuid(uid)) text += std::string(" (") + entry->pw_name + ")";
  return text;
}

TEST_F(TorviskSemAsAnotherUser, ASquattedDirectoryIsNamedWithItsOwner) {
  TORVISK_REQUIRE_ROOT("puts another user's directory in the place of a user's own");
  const std::string squat = copy_.path() + "/squat";
  struct Case {
    const char* what;
    std::string problem;
  };
  const Case cases[] = {
      {"another user's directory",
       dir_ + " is owned by " + OwnerText(kOtherUid) + ", not by " + OwnerText(uid_)},
      {"a link to another user's directory",
       dir_ + " is a symbolic link (to " + squat + ") made by " + OwnerText(kOtherUid) +
           ", not a directory of " + OwnerText(uid_)},
      {"the user's own, open to others",
       dir_ + " is open to group or others (mode 0755; it must be 0700)"},
  };
  const std::string create =
      "call SemReturnValidAlways 'YES'\n"
      "say SemMCreate('\\SEM32\\SQUAT')\n"
      "say SemECreate('\\SEM32\\SQUAT')\n";
  const std::string failed5 = "(System Error: 5)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::remove_all(squat, ignored);
    if (std::string(c.what) == "a link to another user's directory") {
      ASSERT_EQ(mkdir(squat.c_str(), 0700), 0);
      ASSERT_EQ(chown(squat.c_str(), kOtherUid, kOtherGid), 0);
      ASSERT_EQ(symlink(squat.c_str(), dir_.c_str()), 0);
      ASSERT_EQ(lchown(dir_.c_str(), kOtherUid, kOtherGid), 0);
    } else if (std::string(c.what) == "another user's directory") {
      ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
      ASSERT_EQ(chown(dir_.c_str(), kOtherUid, kOtherGid), 0);
    } else {
      ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
      ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
      ASSERT_EQ(chown(dir_.c_str(), uid_, uid_), 0);
    }
    // One note on standard error per script, however many creates it tries;
    // each create fails with 5.
    const std::string note = "torvisk: " + c.problem +
                             ": named semaphores cannot be used (5) until it is removed (an "
                             "administrator: rm -rf " + dir_ + ")";
    const std::string output = RunScript(create, {});
    std::istringstream lines(output);
    int notes = 0, refusals = 0;
    for (std::string line; std::getline(lines, line);) {
      notes += line == note;
      refusals += line.find(failed5) != std::string::npos;
    }
    EXPECT_EQ(notes, 1) << output;
    EXPECT_EQ(refusals, 2) << output;
    // torvisk-sem names the same path, problem and owner in its error.
    ToolResult r = RunTool({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "torvisk-sem: list: " + c.problem +
                            ": access denied (5); until it is removed nobody can use semaphores "
                            "as this user (an administrator: rm -rf " + dir_ + ")\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(squat, ignored);
}

// The Debian package's helper, run by root as the user's session starts:
// another user's directory or link goes, the user's own stays and is made
// private again.
TEST_F(TorviskSemAsAnotherUser, TheSessionHelperGivesTheUserTheDirectory) {
  TORVISK_REQUIRE_ROOT("runs the helper as root for a user of its own");
  const std::string helper = SourceDir() + "/packaging/torvisk-user-dir";
  auto owned = [&](mode_t mode) {
    struct stat st;
    return lstat(dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid_ &&
           (st.st_mode & 07777) == mode;
  };
  // Another user's, with a file of theirs in it.
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), kOtherUid, kOtherGid), 0);
  std::ofstream(dir_ + "/theirs") << "x";
  ToolResult r = RunProgram({"sh", helper, std::to_string(uid_)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(owned(0700));
  EXPECT_EQ(RunScript("say SemMCreate('\\SEM32\\MINE')\n", {}), "SP00000000\n");
  // A link in its place.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  ASSERT_EQ(symlink("/tmp", dir_.c_str()), 0);
  r = RunProgram({"sh", helper, std::to_string(uid_)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(owned(0700));
  // The user's own, open to others: kept with what is in it.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  std::ofstream(dir_ + "/kept") << "x";
  r = RunProgram({"sh", helper, std::to_string(uid_)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(owned(0700));
  struct stat st;
  EXPECT_EQ(stat((dir_ + "/kept").c_str(), &st), 0);
  EXPECT_EQ(RunProgram({"sh", helper, "x1"}).exitCode, 2);
}

// Holds the user's namespace lock until killed, as a stopped process would.
TORVISK_TEST_CHILD(hold_namespace_lock) {
  const uid_t uid = static_cast<uid_t>(std::stoul(args[0]));
  if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 2;
  platform::local::internal::SemNamespaceLock lock;
  if (lock.Acquire() != 0) return 3;
  std::printf("locked\n");
  std::fflush(stdout);
  pause();
  return 0;
}

TEST_F(TorviskSemAsAnotherUser, AStuckLockIsWaitedForABoundedTime) {
  TORVISK_REQUIRE_ROOT("runs the tool as a user of its own");
  ChildProcess locker = ChildProcess::Spawn("hold_namespace_lock", {std::to_string(uid_)});
  ASSERT_TRUE(locker.WaitForLine("locked")) << "could not take the lock";
  for (const char* command : {"list", "clean"}) {
    ToolResult r = RunTool({command});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(r.output, std::string("torvisk-sem: ") + command + ": the lock of " + dir_ +
                            " was not free within " +
                            std::to_string(platform::kSemReportLockMs) +
                            " ms (a process holding it may be stopped); "
                            "try again (640)\n");
  }
}

}  // namespace
}  // namespace torvisk::test
