// SPDX-License-Identifier: MIT
#include <cstring>

#include "proc/scan_processes.h"

namespace torvisk {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int ModuleNameMatches(const char* moduleFileName, const char* programName) {
  if (moduleFileName == nullptr || programName == nullptr || programName[0] == '\0') return 0;
  const char* slash = std::strrchr(moduleFileName, '/');
  const char* base = slash ? slash + 1 : moduleFileName;
  size_t n = 0;
  for (; programName[n] != '\0'; ++n)
    if (base[n] == '\0' || Lower(base[n]) != Lower(programName[n])) return 0;
  // Linux programs have no extension: the name may end the base name.
  return base[n] == '.' || base[n] == '\0';
}

}  // namespace torvisk
