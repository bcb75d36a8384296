// SPDX-License-Identifier: MIT
// The word wrap's rule written out token by token, as it was before the
// line stepper of util/word_wrap replaced it: the oracle of the wrap's
// tests and its fuzz harness.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvisk::test {

// A run of white space then a run of word characters (a NUL byte is a
// word character: the whole text counts); a token that brings the 32-bit
// line count to the width or past it, and begins with white space, has
// that byte replaced by CR LF. Tabs and newlines are shown as blanks.
inline std::string WrapWordsByTokens(std::string_view text, uint32_t width) {
  auto white = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string out;
  uint32_t line = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && white(text[i])) ++i;
    size_t word = i;
    while (i < text.size() && !white(text[i])) ++i;
    uint32_t n = static_cast<uint32_t>(i - start);
    line += n;
    size_t from = start;
    if (line >= width && word > start) {
      out += "\r\n";
      ++from;
      line = n - 1;
    }
    for (size_t k = from; k < i; ++k) out += text[k] == '\t' || text[k] == '\n' ? ' ' : text[k];
  }
  return out;
}

}  // namespace torvisk::test
