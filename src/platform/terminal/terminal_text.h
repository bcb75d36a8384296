// SPDX-License-Identifier: MIT
// Text on its way to a terminal: what in it is UTF-8, and what the
// terminal would take for a command (C0 controls, DEL, C1 controls).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvisk::platform {

// Length of the well-formed UTF-8 sequence at text[i] (2 to 4 bytes), 0
// when none starts there (ASCII included).
size_t Utf8SequenceLength(std::string_view text, size_t i);

// True when every byte belongs to ASCII or to a well-formed UTF-8 sequence.
bool IsWellFormedUtf8(std::string_view text);

// Length of the terminal control at text[i], 0 for none: a C0 control or
// DEL (1 byte), U+0080..U+009F in UTF-8 (2 bytes), or a byte 0x80..0x9F
// outside UTF-8, which an 8-bit terminal reads as C1 (1 byte).
size_t TerminalControlLength(std::string_view text, size_t i);

// The text with every byte of each terminal control written as \xHH.
std::string EscapedForTerminal(std::string_view text);

}  // namespace torvisk::platform
