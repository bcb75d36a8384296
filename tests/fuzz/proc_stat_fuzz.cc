// SPDX-License-Identifier: MIT
// /proc/PID/stat lines with odd command names: a name may hold blanks,
// parentheses, digits and line feeds, so "x) R 1 (" is a name too. A line
// built from a name and fields reads back as exactly those; any other text
// is read or refused without a read outside it.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "platform/process/proc_files.h"

using torvisk::platform::ParseProcStat;
using torvisk::platform::ProcStat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t mode = input.byte();

  if (mode & 1) {
    // Any text at all.
    std::string text(input.rest());
    ProcStat stat;
    if (ParseProcStat(text, &stat)) {
      size_t open = text.find('('), close = text.rfind(')');
      FUZZ_CHECK(open != std::string::npos && close != std::string::npos && open < close);
      FUZZ_CHECK(stat.command == text.substr(open + 1, close - open - 1));
    }
    return 0;
  }

  // A line as the kernel writes it: pid (comm) state ppid pgrp session tty
  // tpgid flags and more, for a name without NUL bytes.
  const uint32_t pid = input.u32() & 0x7FFFFFFF;
  char state = static_cast<char>(input.byte() % 26 + 'A');
  const uint32_t parent = input.u32() & 0x7FFFFFFF;
  const uint32_t flags = input.u32();
  std::string command(input.rest());
  command.erase(std::remove(command.begin(), command.end(), '\0'), command.end());
  const std::string head = std::to_string(pid) + " (" + command + ") " + state + " " +
                           std::to_string(parent) + " 7 7 34816 7 ";
  const std::string line = head + std::to_string(flags) +
                           " 120 0 0 0 3 1 0 0 20 0 1 0 4153 9576448 1024 18446744073709551615\n";
  ProcStat stat;
  FUZZ_CHECK(ParseProcStat(line, &stat));
  FUZZ_CHECK(stat.command == command);
  FUZZ_CHECK(stat.state == state);
  FUZZ_CHECK(static_cast<uint32_t>(stat.parent) == parent);
  FUZZ_CHECK(stat.flags == flags);
  // Cut before its flags field, the line is refused, not misread.
  ProcStat cut;
  FUZZ_CHECK(!ParseProcStat(head, &cut));
  return 0;
}
