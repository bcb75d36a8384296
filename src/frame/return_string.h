// SPDX-License-Identifier: MIT
// Writing a function's value into the host's return string.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/rexx_host.h"

namespace torvisk {

// Puts the text (any bytes) into the return string, with a NUL behind it.
// When text and NUL do not fit the size the return string shows, a new
// buffer comes from RexxAllocateMemory, which the host frees; if that fails
// the text is cut to the supplied buffer. Returns 0, the completion code.
uint32_t SetReturnString(PRXSTRING result, std::string_view text);

// Makes sure the return string can hold `size` bytes (a NUL included),
// replacing the buffer when needed. Returns the buffer, or null when no
// larger one could be had (the supplied buffer is kept).
char* ReserveReturnBuffer(PRXSTRING result, size_t size);

}  // namespace torvisk
