// SPDX-License-Identifier: MIT
// Semaphore names as every backend understands them: the three kinds and
// their canonical spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvisk::platform {

// The three separate namespaces; the value is stored in each file's header.
enum class SemKind : uint16_t { kMutex = 1, kEvent = 2, kSystem16 = 3 };

constexpr size_t kMaxSemNameLength = 255;

// Upper-cases ASCII letters and turns '/' into '\'. Refuses with
// ERROR_INVALID_NAME a missing name, one longer than 255 characters, one
// without the kind's prefix ("\SEM32\" or "\SEM\") or with nothing after it.
uint32_t CanonicalSemName(SemKind kind, const char* name, std::string* canonical);

// 64-bit FNV-1a of the canonical name.
uint64_t HashSemName(const std::string& canonical);

}  // namespace torvisk::platform
