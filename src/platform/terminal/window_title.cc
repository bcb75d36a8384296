// SPDX-License-Identifier: MIT
#include "platform/terminal/window_title.h"

#include <cstring>

#include "platform/terminal/controlling_terminal.h"
#include "platform/terminal/terminal_text.h"

namespace torvisk::platform {

std::string SafeTerminalTitle(std::string_view title) {
  std::string safe;
  safe.reserve(title.size() < kMaxWindowTitle ? title.size() : kMaxWindowTitle);
  size_t i = 0;
  while (i < title.size()) {
    // A control is dropped; anything else is kept whole (a UTF-8
    // sequence, or a byte outside UTF-8 of 0xA0 or above).
    size_t length = TerminalControlLength(title, i);
    if (length != 0) {
      i += length;
      continue;
    }
    length = static_cast<unsigned char>(title[i]) < 0x80 ? 1 : Utf8SequenceLength(title, i);
    if (length == 0) length = 1;
    if (safe.size() + length > kMaxWindowTitle) break;
    safe.append(title.data() + i, length);
    i += length;
  }
  return safe;
}

}  // namespace torvisk::platform

uint16_t WinSetTitle(uint32_t /*reserved*/, const char* title) {
  if (title == nullptr) return 0;
  torvisk::platform::ControllingTerminal terminal;
  if (!terminal.is_open()) return 0;
  std::string sequence = "\x1b]0;";
  sequence += torvisk::platform::SafeTerminalTitle(std::string_view(title, std::strlen(title)));
  sequence += '\a';
  return terminal.WriteAll(sequence.data(), sequence.size()) ? 1 : 0;
}
