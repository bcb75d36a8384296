// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_file_names.h"

#include <cstdio>
#include <cstring>

namespace torvisk::platform::local::internal {

std::string SemFileName(SemKind kind, const std::string& canonical) {
  return SemFileNameForHash(kind, HashSemName(canonical));
}

std::string SemFileNameForHash(SemKind kind, uint64_t hash) {
  // Not the names files of the older one-file-per-semaphore layout had, so
  // a build of that layout running beside this one never takes these for
  // its own debris.
  const char* prefix = kind == SemKind::kMutex ? "mtx2" : kind == SemKind::kEvent ? "evt2" : "s162";
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%s-%016llx", prefix, static_cast<unsigned long long>(hash));
  return buffer;
}

bool IsSemFileName(const char* fileName) {
  if (strlen(fileName) != 21 || fileName[4] != '-') return false;
  if (strncmp(fileName, "mtx2", 4) != 0 && strncmp(fileName, "evt2", 4) != 0 &&
      strncmp(fileName, "s162", 4) != 0)
    return false;
  for (int i = 5; i < 21; ++i) {
    char c = fileName[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace torvisk::platform::local::internal
