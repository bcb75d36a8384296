// SPDX-License-Identifier: MIT
// The message catalogue: string bundles kept as resources of the module or
// of a language module, sixteen strings a bundle.
#pragma once

#include <cstdint>

namespace torvisk {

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

}  // namespace torvisk
