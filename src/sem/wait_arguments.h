// SPDX-License-Identifier: MIT
// The optional arguments of the claim and wait functions: a timeout in
// milliseconds and a text shown when the call has to wait.
#pragma once

#include <cstdint>
#include <string>

namespace torvisk {

// Reads the timeout with prefixes (decimal, "0x" hex, a leading 0 octal;
// blanks and a sign taken; no digits read as 0; out of range reads as
// 4294967295), in 32 bits, by the rules of frame/number_reader.h.
uint32_t ReadTimeoutArgument(const std::string& text);

// Writes the text and a line feed to standard output, at once.
void ShowWaitingText(const std::string& text);

}  // namespace torvisk
