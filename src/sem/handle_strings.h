// SPDX-License-Identifier: MIT
// The handle strings that scripts hold: "SP" (mutex semaphores of both
// kinds) or "EV" (event semaphores) and the handle number, zero-padded to
// at least eight digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/rexx_host.h"

namespace torvisk {

std::string MutexHandleString(uint32_t number);
std::string EventHandleString(uint32_t number);

// Write the handle string as the value of a call.
void FormatMutexHandle(PRXSTRING result, uint32_t number);
void FormatEventHandle(PRXSTRING result, uint32_t number);

// Reads the number of a handle text of the kind that `prefix` names: the
// prefix exactly, then a decimal number as ReadUnsignedDecimal reads it (leading
// blanks and a sign taken, no digits reading as 0). False for another
// prefix or for characters after the digits.
bool ParseHandleNumber(std::string_view text, std::string_view prefix, uint32_t* number);

}  // namespace torvisk
