// SPDX-License-Identifier: MIT
// Reading the kernel's per-process stat line and directory entry names.
#include <gtest/gtest.h>

#include "platform/process/proc_files.h"

namespace torvisk::platform {
namespace {

TEST(ParseProcStat, CommandNamesWithBlanksAndParentheses) {
  struct Case {
    const char* line;
    const char* command;
    char state;
    pid_t parent;
    unsigned long flags;
  };
  // A command may itself hold ") S (", so the name runs to the last parenthesis: the third line
  // gives "x) S (y)". State and parent follow it, and flags are the seventh field after the name.
  const Case cases[] = {
      {"1 (init) S 0 1 1 0 -1 4194560 100 0", "init", 'S', 0, 4194560},
      {"42 (a b) R 7 42 42 34816 42 4194304 1", "a b", 'R', 7, 4194304},
      {"43 (x) S (y)) S 9 43 43 0 -1 2097216 5", "x) S (y)", 'S', 9, 2097216},
      {"2 () S 0 0 0 0 -1 2129984 0", "", 'S', 0, 2129984},
      {"77 (netscape) Z 1 77 77 0 -1 4227084 0", "netscape", 'Z', 1, 4227084},
  };
  for (const Case& c : cases) {
    ProcStat stat;
    ASSERT_TRUE(ParseProcStat(c.line, &stat)) << c.line;
    EXPECT_EQ(stat.command, c.command);
    EXPECT_EQ(stat.state, c.state);
    EXPECT_EQ(stat.parent, c.parent);
    EXPECT_EQ(stat.flags, c.flags);
  }
  ProcStat stat;
  EXPECT_FALSE(ParseProcStat("", &stat));
  // Ends before the flags field, so the line is refused instead of being half filled in.
  EXPECT_FALSE(ParseProcStat("12 (cut) S 1 2", &stat));
  EXPECT_FALSE(ParseProcStat("12 no parentheses", &stat));
}

TEST(ParseProcessId, OnlyPositiveDecimalIds) {
  EXPECT_EQ(ParseProcessId("1"), 1);
  EXPECT_EQ(ParseProcessId("4194304"), 4194304);
  EXPECT_EQ(ParseProcessId("2147483647"), 2147483647);
  // 0 is the answer for "not an id". A leading zero or sign is refused, and 2147483648 is one more
  // than a 32-bit pid_t holds.
  for (const char* name : {"0", "01", "2147483648", "self", "12a", "", "-1", "+1"})
    EXPECT_EQ(ParseProcessId(name), 0) << name;
}

}  // namespace
}  // namespace torvisk::platform
