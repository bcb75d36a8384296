// SPDX-License-Identifier: MIT
// Runs REXX scripts with the real Regina interpreter against the module of
// this build (REGINA_ADDON_DIR points at the build directory, so an
// installed copy never shadows it).
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace torvisk::test {

struct ReginaResult {
  int exitCode = -1;   // the script's exit code, or 128 + signal
  std::string output;  // standard output and standard error, interleaved
};

// Writes the script text to a temporary file and runs it to its end.
ReginaResult RunReginaScript(const std::string& scriptText,
                             const std::vector<std::string>& args = {});

// Starts a script without waiting; read its output with ReadLine.
ChildProcess SpawnReginaScript(const std::string& scriptText,
                               const std::vector<std::string>& args = {});

// The same, started through a launcher command (e.g. {"unshare", "-p", "-f"})
// that runs the interpreter.
ChildProcess SpawnReginaScriptUnder(const std::vector<std::string>& launcher,
                                    const std::string& scriptText,
                                    const std::vector<std::string>& args = {});

// Sets what regina needs to find the built module (and in a sanitizer
// build the runtime it must preload), once per process: for a test that
// starts regina itself. The functions above do it themselves.
void PrepareReginaEnvironment();

// A script's first lines that load the package:
//   call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad
std::string LoadPackagePrologue();

// The build directory holding libtorvisk.so and the language modules.
std::string BuildDir();
std::string SourceDir();

}  // namespace torvisk::test
