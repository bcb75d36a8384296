// SPDX-License-Identifier: MIT
#include "platform/sem/sem_names.h"

#include <cstring>

#include "platform/os2_types.h"

namespace torvisk::platform {

// Turns a caller's semaphore name into one spelling and hashes that spelling, so names differing
// only in letter case or slash direction, such as /sem32/jobs and \SEM32\JOBS, end as the same
// text and the same hash.
uint32_t CanonicalSemName(SemKind kind, const char* name, std::string* canonical) {
  if (name == nullptr) return ERROR_INVALID_NAME;
  size_t length = strlen(name);
  if (length > kMaxSemNameLength) return ERROR_INVALID_NAME;
  std::string text(name, length);
  for (char& c : text) {
    if (c == '/') c = '\\';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const char* prefix = kind == SemKind::kSystem16 ? "\\SEM\\" : "\\SEM32\\";
  size_t prefixLength = strlen(prefix);
  if (text.size() <= prefixLength || text.compare(0, prefixLength, prefix) != 0)
    return ERROR_INVALID_NAME;
  *canonical = std::move(text);
  return NO_ERROR;
}

uint64_t HashSemName(const std::string& canonical) {
  uint64_t hash = 14695981039346656037ull;
  // Unsigned, so a byte above 127 is not sign-extended into the upper bits of the hash.
  for (unsigned char c : canonical) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace torvisk::platform
