// SPDX-License-Identifier: MIT
// Message insertion: %1 to %9 become the inserts, in order.
#include <cstring>

#include "platform/modules/modules.h"

uint32_t DosInsertMessage(const char* const* inserts, uint32_t count, const char* templ,
                          uint32_t templLength, char* buffer, uint32_t bufferSize,
                          uint32_t* length) {
  if (count > 9) return ERROR_MR_INV_IVCOUNT;
  if (templ == nullptr || buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  if (count > 0 && inserts == nullptr) return ERROR_INVALID_PARAMETER;
  // The template's length may count its NUL; the text ends at the first one.
  const char* end = static_cast<const char*>(std::memchr(templ, '\0', templLength));
  uint32_t textLength = end ? static_cast<uint32_t>(end - templ) : templLength;

  uint32_t out = 0;
  auto append = [&](const char* text, size_t n) {
    if (n > bufferSize - out) return false;
    std::memcpy(buffer + out, text, n);
    out += static_cast<uint32_t>(n);
    return true;
  };
  for (uint32_t i = 0; i < textLength; ++i) {
    char c = templ[i];
    bool marker = c == '%' && i + 1 < textLength && templ[i + 1] >= '1' && templ[i + 1] <= '9';
    if (marker) {
      uint32_t index = static_cast<uint32_t>(templ[i + 1] - '1');
      if (index < count) {
        const char* insert = inserts[index] ? inserts[index] : "";
        if (!append(insert, std::strlen(insert))) return ERROR_MR_MSG_TOO_LONG;
        ++i;
        continue;
      }
      // No insert for this marker: it stays as written.
    }
    if (!append(&c, 1)) return ERROR_MR_MSG_TOO_LONG;
  }
  // Room for the NUL that callers put behind the text.
  if (out >= bufferSize) return ERROR_MR_MSG_TOO_LONG;
  *length = out;
  return NO_ERROR;
}
