// SPDX-License-Identifier: MIT
// The one way package functions report failures.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "frame/rexx_host.h"

namespace torvisk {

// Reports message `messageId` with its inserts (%1, %2, ...) and the code
// of a failed system service (0 for none). Returns the calling function's
// completion code: 40 with an empty value while the error-text switch is
// off; 0 with "ERROR: <message>[ (System Error: N)]" as value while it is
// on; or the non-zero code of a catalogue read or substitution that failed.
uint32_t ReportError(PRXSTRING result, uint32_t messageId, const char* const* inserts,
                     uint32_t insertCount, uint32_t systemCode);

inline uint32_t ReportError(PRXSTRING result, uint32_t messageId,
                            std::initializer_list<const char*> inserts, uint32_t systemCode = 0) {
  return ReportError(result, messageId, inserts.begin(), static_cast<uint32_t>(inserts.size()),
                     systemCode);
}

// Reads catalogue string `stringId` into the buffer, cut to size - 1 and
// NUL-terminated. On entry *size is the buffer's size; on a zero result it
// is the number of bytes used with the NUL. A missing bundle prints
// "GetResource failed: rc = N" and returns N.
uint32_t LoadMessageString(uint32_t stringId, char* buffer, uint32_t* size);

// Reads entry `entry` (0 to 15) of a string bundle of `bundleSize` bytes:
// a code page word, then entries of a length byte (counting the NUL) and
// the bytes. The text ends at its first NUL, its length or the bundle's
// end, and is cut to fit the buffer as above. ERROR_INVALID_DATA when the
// bundle ends before the entry.
uint32_t ReadBundleString(const unsigned char* bundle, uint32_t bundleSize, uint32_t entry,
                          char* buffer, uint32_t* size);

// The error-text switch (SemReturnValidAlways).
int32_t ReturnValidAlways();
void SetReturnValidAlways(int32_t value);

}  // namespace torvisk
