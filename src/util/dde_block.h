// SPDX-License-Identifier: MIT
// The blocks the browser opener posts with its DDE messages.
#pragma once

#include <cstdint>

#include "platform/dde/pm_types.h"

namespace torvisk {

// A text block for the item, given to the target window's process: data
// length 0, the status flags, DDEFMT_TEXT, the item name at offset 12.
// Null when no memory could be had.
DDESTRUCT* MakeDdeBlock(HWND target, const char* item, uint16_t status);

}  // namespace torvisk
