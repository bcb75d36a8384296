// SPDX-License-Identifier: MIT
#include "platform/terminal/terminal_text.h"

#include <cstdio>

namespace torvisk::platform {

// Walks text by byte index and sorts it into UTF-8 sequences, terminal controls and stray bytes.
// The other functions all build on this one and read its 0 in their own way: the validity check
// fails, the control test judges the raw byte, and the escaper copies a single byte. The index
// must be below text.size(), because the lead byte is read without a bounds check.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto continuation = [&](size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
  unsigned char lead = byte(i);
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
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
    // F4 90 80 80 would be U+110000, past the last code point U+10FFFF.
    if (lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool IsWellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t TerminalControlLength(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return c < 0x20 || c == 0x7F ? 1 : 0;
  if (Utf8SequenceLength(text, i) != 0)
    // U+0080..U+009F are the C1 controls, encoded C2 80..C2 9F.
    return c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F ? 2 : 0;
  // Only a byte outside UTF-8 gets here: 0x9B gives 1, 0xA0 gives 0.
  return c <= 0x9F ? 1 : 0;
}

std::string EscapedForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t control = TerminalControlLength(text, i);
    if (control == 0) {
      // The whole of a UTF-8 sequence, so no byte of it is taken alone.
      size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : Utf8SequenceLength(text, i);
      if (n == 0) n = 1;
      out.append(text.data() + i, n);
      i += n;
      continue;
    }
    for (size_t k = 0; k < control; ++k) {
      char hex[8];
      // ESC becomes \x1B; the two-byte control C2 9B becomes \xC2\x9B.
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
      out += hex;
    }
    i += control;
  }
  return out;
}

}  // namespace torvisk::platform
