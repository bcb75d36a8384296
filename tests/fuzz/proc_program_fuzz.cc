// SPDX-License-Identifier: MIT
// The program of a process as the snapshot reads it from /proc: the text
// of an exe link (a removed program's link ends in " (deleted)") and of a
// command line (strings ending in NUL bytes), and the match of a program
// name against it.
#include <string>

#include "fuzz_support.h"
#include "platform/process/process_snapshot.h"
#include "proc/scan_processes.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  std::string_view name = input.part(32);
  std::string_view text = input.rest();

  // The exe link's text: the path, less the kernel's mark of a removed file.
  std::string path(text);
  torvisk::platform::StripDeletedSuffix(&path);
  const std::string_view mark = " (deleted)";
  if (text.size() > mark.size() && text.substr(text.size() - mark.size()) == mark)
    FUZZ_CHECK(path == text.substr(0, text.size() - mark.size()));
  else
    FUZZ_CHECK(path == text);

  // The command line's first string; none when it is empty.
  std::string program = "unchanged";
  bool found = torvisk::platform::ProgramOfCommandLine(std::string(text), &program);
  std::string_view first = text.substr(0, text.find('\0'));
  FUZZ_CHECK(found == !first.empty());
  FUZZ_CHECK(found ? program == first : program == "unchanged");

  // A name matches a program whose base name is that name, in any case,
  // alone or before a '.'.
  const std::string module(first);
  const std::string wanted(name.substr(0, name.find('\0')));
  const std::string base = Lower(module.substr(module.rfind('/') == std::string::npos
                                                   ? 0
                                                   : module.rfind('/') + 1));
  const bool expected = !wanted.empty() && (base == Lower(wanted) || base.rfind(Lower(wanted) + ".", 0) == 0);
  FUZZ_CHECK((torvisk::ModuleNameMatches(module.c_str(), wanted.c_str()) != 0) == expected);
  return 0;
}
