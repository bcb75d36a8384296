// SPDX-License-Identifier: MIT
// The functions that SemLoad registers and SemDrop removes, in the order of
// the package's one list (frame/function_list.h). Each name is also its
// entry's alias in the module.
#pragma once

#include <array>
#include <cstddef>

#include "frame/function_list.h"

namespace torvisk {

enum class FunctionListing { kRegistered, kExportedOnly };

namespace internal {

#define TORVISK_FUNCTION_COUNT_REGISTERED(ENTRY, Alias, listing) \
  +(FunctionListing::listing == FunctionListing::kRegistered ? 1 : 0)
#define TORVISK_FUNCTION_NAME_IF_REGISTERED(ENTRY, Alias, listing) \
  FunctionListing::listing == FunctionListing::kRegistered ? #Alias : nullptr,

constexpr size_t kRegisteredCount = 0 TORVISK_FUNCTIONS(TORVISK_FUNCTION_COUNT_REGISTERED);
constexpr const char* kEveryName[] = {TORVISK_FUNCTIONS(TORVISK_FUNCTION_NAME_IF_REGISTERED)};

#undef TORVISK_FUNCTION_COUNT_REGISTERED
#undef TORVISK_FUNCTION_NAME_IF_REGISTERED

constexpr std::array<const char*, kRegisteredCount> RegisteredNames() {
  std::array<const char*, kRegisteredCount> names{};
  size_t n = 0;
  for (const char* name : kEveryName)
    if (name != nullptr) names[n++] = name;
  return names;
}

}  // namespace internal

constexpr size_t kFunctionCount = internal::kRegisteredCount;
inline constexpr std::array<const char*, kFunctionCount> FunctionTable = internal::RegisteredNames();

}  // namespace torvisk
