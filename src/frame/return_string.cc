// SPDX-License-Identifier: MIT
#include "frame/return_string.h"

#include <cstring>

namespace torvisk {

char* ReserveReturnBuffer(PRXSTRING result, size_t size) {
  if (result->strptr != nullptr && size <= result->strlength) return result->strptr;
  // The host frees a buffer it did not supply with RexxFreeMemory.
  void* buffer = RexxAllocateMemory(static_cast<ULONG>(size));
  if (buffer == nullptr) return nullptr;
  result->strptr = static_cast<char*>(buffer);
  result->strlength = static_cast<ULONG>(size);
  return result->strptr;
}

uint32_t SetReturnString(PRXSTRING result, std::string_view text) {
  size_t length = text.size();
  char* buffer = ReserveReturnBuffer(result, length + 1);
  if (buffer == nullptr) {
    // Keep the supplied buffer and cut the text to fit it.
    buffer = result->strptr;
    if (buffer == nullptr || result->strlength == 0) {
      result->strlength = 0;
      return 0;
    }
    length = result->strlength - 1;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  result->strlength = static_cast<ULONG>(length);
  return 0;
}

}  // namespace torvisk
