// SPDX-License-Identifier: MIT
// The functions that SemLoad registers and SemDrop removes, in order. Each
// name is also its entry name in the module (see exports.map).
#pragma once

#include <cstddef>

namespace torvisk {

constexpr size_t kFunctionCount = 34;
extern const char* const FunctionTable[kFunctionCount];

}  // namespace torvisk
