// SPDX-License-Identifier: MIT
#include "platform/terminal/window_title.h"

#include <cstring>

#include "platform/terminal/controlling_terminal.h"

namespace torvisk::platform {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto continuation = [&](size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
  unsigned char lead = byte(i);
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(i + 1) || !continuation(i + 2)) return 0;
    if (lead == 0xE0 && byte(i + 1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(i + 1) >= 0xA0) return 0; // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    if (lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string SafeTerminalTitle(std::string_view title) {
  std::string safe;
  safe.reserve(title.size() < kMaxWindowTitle ? title.size() : kMaxWindowTitle);
  size_t i = 0;
  while (i < title.size()) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    size_t length = 1;
    bool keep;
    if (c < 0x80) {
      keep = c >= 0x20 && c != 0x7F;
    } else if ((length = Utf8SequenceLength(title, i)) != 0) {
      // U+0080..U+009F are the C1 controls, encoded C2 80..C2 9F.
      keep = !(c == 0xC2 && static_cast<unsigned char>(title[i + 1]) <= 0x9F);
    } else {
      // A byte outside UTF-8: an 8-bit terminal would read 0x80-0x9F as C1.
      length = 1;
      keep = c >= 0xA0;
    }
    if (keep) {
      if (safe.size() + length > kMaxWindowTitle) break;
      safe.append(title.data() + i, length);
    }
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
