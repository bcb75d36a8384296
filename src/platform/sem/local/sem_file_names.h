// SPDX-License-Identifier: MIT
// The names of the name files in the user's directory: one per named
// semaphore, after the kind and the hash of its canonical name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sem/sem_names.h"

namespace torvisk::platform::local::internal {

// A name file: "mtx2-", "evt2-" or "s162-" and the hash in 16 hex digits.
std::string SemFileName(SemKind kind, const std::string& canonical);
std::string SemFileNameForHash(SemKind kind, uint64_t hash);
// True for names of the form SemFileName produces.
bool IsSemFileName(const char* fileName);

}  // namespace torvisk::platform::local::internal
