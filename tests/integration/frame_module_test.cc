// SPDX-License-Identifier: MIT
// The module as a file: what it exports, its SONAME, and a language module
// that lacks bundles, seen through regina's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "frame/function_list.h"
#include "regina_runner.h"

namespace torvisk::test {
namespace {

std::string RunCommand(const std::vector<std::string>& argv) {
  ChildProcess child = ChildProcess::SpawnCommand(argv);
  std::string out, line;
  while (child.ReadLine(&line)) out += line + "\n";
  EXPECT_EQ(child.WaitExit(), 0) << argv[0];
  return out;
}

TEST(Module, ExportsOnlyTheEntryPointsAndTheirAliases) {
  std::string out = RunCommand({"nm", "-D", "--defined-only", BuildDir() + "/libtorvisk.so"});
  std::set<std::string> exported;
  std::istringstream lines(out);
  std::string address, type, symbol;
  while (lines >> address >> type >> symbol) exported.insert(symbol);
  // Every function of the package's list, and nothing it does not name.
#define TORVISK_TEST_ALIAS(ENTRY, Alias, listing) #Alias,
  const char* names[] = {TORVISK_FUNCTIONS(TORVISK_TEST_ALIAS)};
#undef TORVISK_TEST_ALIAS
  std::set<std::string> expected;
  for (const char* name : names) {
    expected.insert(name);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    expected.insert(upper);
  }
  ASSERT_EQ(expected.size(), 74u);
  // The version node the linker adds for a version script is not a symbol of ours.
  exported.erase("VERS_1.0");
  EXPECT_EQ(exported, expected);
}

TEST(Module, SonameIsThePlainFileName) {
  std::string out = RunCommand({"objdump", "-p", BuildDir() + "/libtorvisk.so"});
  EXPECT_NE(out.find("SONAME               libtorvisk.so\n"), std::string::npos) << out;
}

// libcurl and what it pulls in (TLS, Kerberos, LDAP) would cost a script
// more to load than the package itself: they come in only for a cluster.
TEST(Module, AScriptThatUsesNoClusterLoadsNoNetworkLibrary) {
  unsetenv("TORVISK_CLUSTER");
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "h = SemMCreate('\\SEM32\\TVNOCURL' || random(1, 99999))\n"
                                   "call SemMClaim h; call SemMRelease h\n"
                                   "address system 'grep -c libcurl /proc/$PPID/maps || true'\n");
  EXPECT_EQ(r.output, "0\n");
}

// The module Regina loads names no C++ runtime; the package behind it
// (libtorvisk-core.so) comes in with the first call SemLoad cannot answer
// alone, so a script that only loads the package pays for neither.
TEST(Module, LoadingThePackageLoadsNeitherThePackageNorTheCxxRuntime) {
  std::string needed = RunCommand({"readelf", "-d", BuildDir() + "/libtorvisk.so"});
  EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
  ReginaResult r = RunReginaScript(
      LoadPackagePrologue() +
      "address system 'grep -c libtorvisk-core /proc/$PPID/maps || true'\n"
      "address system 'grep -c libstdc++ /proc/$PPID/maps || true'\n"
      "call SemVersion\n"
      "address system 'grep -q libtorvisk-core /proc/$PPID/maps && echo loaded'\n");
  std::istringstream lines(r.output);
  std::string core, cxx, loaded;
  std::getline(lines, core);
  std::getline(lines, cxx);
  std::getline(lines, loaded);
  EXPECT_EQ(core, "0") << r.output;
#ifndef TORVISK_TEST_ASAN_RUNTIME
  // (The preloaded sanitizer runtime brings a C++ runtime of its own.)
  EXPECT_EQ(cxx, "0") << r.output;
#endif
  EXPECT_EQ(loaded, "loaded") << r.output;
}

// Without the package beside it, the loader still registers the
// functions; every call then is refused, and standard error says why.
TEST(Module, ALoaderWithoutThePackageRefusesEveryCallAndSaysWhy) {
  char pattern[] = "/tmp/torvisk-loader-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::error_code error;
  // The loader names the package by its real path.
  const std::string real = std::filesystem::canonical(dir, error).string();
  std::filesystem::copy_file(BuildDir() + "/libtorvisk.so", dir + "/libtorvisk.so", error);
  ASSERT_FALSE(error) << error.message();
  ChildProcess child = SpawnReginaScriptUnder({"env", "REGINA_ADDON_DIR=" + dir},
                                              LoadPackagePrologue() +
                                                  "say 'registered'\n"
                                                  "signal on syntax\n"
                                                  "say SemVersion()\n"
                                                  "exit 0\n"
                                                  "syntax: say 'error' rc\n"
                                                  "exit 0\n");
  std::string output, line;
  while (child.ReadLine(&line)) output += line + "\n";
  EXPECT_EQ(child.WaitExit(), 0) << output;
  std::filesystem::remove_all(dir, error);
  EXPECT_EQ(output.rfind("registered\n", 0), 0u) << output;
  EXPECT_NE(output.find("torvisk: " + real + "/libtorvisk-core.so"), std::string::npos) << output;
  EXPECT_NE(output.find("\nerror 40\n"), std::string::npos) << output;
}

TEST(LanguageModule, MissingBundlePrintsTheResourceFailure) {
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "call SemReturnValidAlways 'YES'\n"
                                   "say SemSetLanguageDll('tvbroken')\n"
                                   "say SemLoad(1)\n"  // message 12: bundle 1 is there
                                   "signal on syntax\n"
                                   "x = SemReturnValidAlways('x')\n"  // message 150: bundle 10 is not
                                   "say 'no error'\n"
                                   "exit 0\n"
                                   "syntax: say 'error' rc; exit 0\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "0\n"
            "KAPUTT: SEM0012E: SEMLOAD ohne Parameter.\n"
            "GetResource failed: rc = 87\n"
            "error 40\n")
      << r.output;
}

TEST(LanguageModule, LongTranslatedMessageArrivesWhole) {
  // The German text of message 1110 is longer than a string may be, so it
  // continues in string 1111, and the result needs more than 256 bytes.
  ReginaResult r = RunReginaScript(LoadPackagePrologue() +
                                   "call SemReturnValidAlways 'YES'\n"
                                   "call SemSetLanguageDll 'tvgerman'\n"
                                   "call RxFuncAdd 'ChecksumFile', 'torvisk', 'ChecksumFile'\n"
                                   "m = ChecksumFile()\n"
                                   "say length(m)\n"
                                   "say right(m, 20)\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string expectedTail = "Datei gelesen wird.";
  std::istringstream lines(r.output);
  std::string length, tail;
  std::getline(lines, length);
  std::getline(lines, tail);
  EXPECT_GT(std::stoi(length), 256) << r.output;
  EXPECT_EQ(tail, " " + expectedTail) << r.output;
}

}  // namespace
}  // namespace torvisk::test
