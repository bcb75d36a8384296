// SPDX-License-Identifier: MIT
// The shell's window-title service. The window is the controlling terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os2_types.h"

// Longest title, in bytes after control characters are removed, that is
// sent; a longer one is cut (never inside a UTF-8 sequence).
constexpr size_t kMaxWindowTitle = 1024;

// Sets the title of the calling process's window with the terminal title
// sequence (OSC 0 ; title BEL). `reserved` is the window handle, ignored.
// Returns the shell's BOOL: 1 when the title was written to the terminal,
// 0 when there is no terminal, the title is null or the write failed.
uint16_t WinSetTitle(uint32_t reserved, const char* title);

namespace torvisk::platform {

// The title as it may reach a terminal: C0 controls, DEL, C1 controls
// (raw bytes 0x80-0x9F and U+0080-U+009F in UTF-8) removed; cut to
// kMaxWindowTitle bytes.
std::string SafeTerminalTitle(std::string_view title);

}  // namespace torvisk::platform
