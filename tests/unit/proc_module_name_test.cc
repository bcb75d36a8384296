// SPDX-License-Identifier: MIT
// Program names against executable file names.
#include <gtest/gtest.h>

#include "proc/scan_processes.h"

namespace torvisk {
namespace {

TEST(ModuleNameMatches, TableOfNames) {
  struct Case {
    const char* module;
    const char* program;
    bool matches;
  };
  const Case cases[] = {
      {"/usr/bin/bash", "bash", true},
      {"/usr/bin/bash", "BASH", true},
      {"/usr/bin/Bash", "bAsH", true},
      {"/usr/bin/python3.11", "python3", true},
      {"/usr/bin/python3.11", "python3.11", true},
      {"/usr/lib/libfoo.so.1", "libfoo", true},
      {"sleep", "sleep", true},  // a command name without a path
      {"/usr/bin/bash5", "bash", false},
      {"/usr/bin/bash", "bash5", false},
      {"/usr/bin/bash", "bas", false},
      {"/usr/bin/sleep", "sleep.exe", false},
      {"/usr/bin/sleep", "/usr/bin/sleep", false},
      {"/usr/bin/sleep", "bin/sleep", false},
      {"/usr/bin/sleep", "", false},
      {"/usr/bin/", "bin", false},
      {"/usr/bin.d/x", "bin", false},  // only the base name counts
      {"C:\\OS2\\CMD.EXE", "cmd", false},  // a backslash is no separator here
      {"/opt/a\\cmd", "cmd", false},
      {"/usr/bin/\xc4rger", "\xe4rger", false},  // case folding is ASCII only
  };
  for (const Case& c : cases)
    EXPECT_EQ(ModuleNameMatches(c.module, c.program) != 0, c.matches)
        << c.module << " / " << c.program;
}

TEST(ModuleNameMatches, NullNamesMatchNothing) {
  EXPECT_EQ(ModuleNameMatches(nullptr, "bash"), 0);
  EXPECT_EQ(ModuleNameMatches("/usr/bin/bash", nullptr), 0);
}

}  // namespace
}  // namespace torvisk
