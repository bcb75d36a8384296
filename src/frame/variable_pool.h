// SPDX-License-Identifier: MIT
// One REXX variable per call, through the host's variable pool (direct form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvisk {

// Sets the variable; the name is upper-cased (a to z only) on a copy.
// Returns the pool's result: 0, or flags such as RXSHV_NEWV (1), which only
// says the variable did not exist before.
uint32_t SetRexxVariable(std::string_view name, std::string_view value);

// Fetches the variable, name taken as given, into buffer with a NUL behind
// it. A value of size characters or more does not fit and gives a non-zero
// result (RXSHV_TRUNC); so does a variable without a value (RXSHV_NEWV).
// *length, when given, is the value's length (it may hold NUL bytes).
uint32_t FetchRexxVariable(std::string_view name, char* buffer, size_t size,
                           size_t* length = nullptr);

}  // namespace torvisk
