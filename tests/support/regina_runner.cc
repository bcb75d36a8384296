// SPDX-License-Identifier: MIT
#include "regina_runner.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace torvisk::test {
namespace {

// A directory for this test process's scripts, removed when it exits (by
// the process that made it, not by a forked child that exits too).
class ScriptDirectory {
 public:
  ScriptDirectory() : owner_(getpid()) {
    char dir[] = "/tmp/torvisk-test-XXXXXX";
    // On failure path_ stays empty, and WriteScript then falls back to /tmp.
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~ScriptDirectory() {
    std::error_code ignored;
    if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

// The directory is made with the first script and lives until the process exits. A forked child
// inherits both the directory and the counter, so the pid in the name keeps its scripts apart from
// the parent's.
std::string WriteScript(const std::string& text) {
  static std::atomic<int> counter{0};
  static ScriptDirectory directory;
  std::string base = directory.path().empty() ? "/tmp" : directory.path();
  std::string path = base + "/script" + std::to_string(getpid()) + "_" +
                     std::to_string(counter++) + ".rexx";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // an interpreter opens it.
  std::ofstream(path) << text;
  return path;
}

std::vector<std::string> Command(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{TORVISK_TEST_REGINA, script};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

// Acts once per process. A second pass would put the build directory into LD_LIBRARY_PATH again,
// and would undo settings made since, such as those of UseInEnvironment.
void PrepareReginaEnvironment() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("REGINA_ADDON_DIR", TORVISK_TEST_BUILD_DIR, 1);
  std::string ld = TORVISK_TEST_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
#ifdef TORVISK_TEST_ASAN_RUNTIME
  // The interpreter is not instrumented: the sanitizer runtime must come first.
  setenv("LD_PRELOAD", TORVISK_TEST_ASAN_RUNTIME, 1);
  // The last argument 0 keeps a value that the caller has already set.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
#endif
}

std::string BuildDir() { return TORVISK_TEST_BUILD_DIR; }
std::string SourceDir() { return TORVISK_TEST_SOURCE_DIR; }

std::string LoadPackagePrologue() {
  return "call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n";
}

ChildProcess SpawnReginaScript(const std::string& scriptText, const std::vector<std::string>& args) {
  PrepareReginaEnvironment();
  return ChildProcess::SpawnCommand(Command(WriteScript(scriptText), args));
}

// The launcher's words come first and are what gets started, so the returned object holds the
// launcher's pid, which need not be the interpreter's.
ChildProcess SpawnReginaScriptUnder(const std::vector<std::string>& launcher,
                                    const std::string& scriptText,
                                    const std::vector<std::string>& args) {
  PrepareReginaEnvironment();
  std::vector<std::string> argv = launcher;
  std::vector<std::string> command = Command(WriteScript(scriptText), args);
  argv.insert(argv.end(), command.begin(), command.end());
  return ChildProcess::SpawnCommand(argv);
}

// Output is drained before waiting, since a child blocked on a full pipe would never exit. The
// limit of 120000 ms applies to each line, not to the whole run, and ReadLine drops the newline,
// so it is added back.
ReginaResult RunReginaScript(const std::string& scriptText, const std::vector<std::string>& args) {
  ChildProcess child = SpawnReginaScript(scriptText, args);
  ReginaResult result;
  std::string line;
  while (child.ReadLine(&line, 120000)) result.output += line + "\n";
  result.exitCode = child.WaitExit();
  return result;
}

}  // namespace torvisk::test
