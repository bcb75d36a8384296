// SPDX-License-Identifier: MIT
// Text shown on a terminal: controls as hex letters, UTF-8 kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/terminal_text.h"

namespace torvisk {
namespace {

TEST(EscapedForTerminal, ControlsShownAsHexLettersAndUtf8Kept) {
  struct Case {
    std::string text;
    std::string shown;
    bool utf8;
  };
  const Case cases[] = {
      {"\\SEM32\\PLAIN", "\\SEM32\\PLAIN", true},
      {"a\x1b]0;x\x07", "a\\x1B]0;x\\x07", true},
      {std::string("n\0l\x7f", 4), "n\\x00l\\x7F", true},
      {"a\xc2\x9b" "31m", "a\\xC2\\x9B31m", true},           // U+009B, CSI
      {"a\x9b" "31m\x85", "a\\x9B31m\\x85", false},           // raw 8-bit C1
      {"\xe2\x82\xac \xc3\xa9", "\xe2\x82\xac \xc3\xa9", true},  // continuation bytes 0x82
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp", true},                 // U+00A0 is no control
      {"\xf8\xf8\x80\x80", "\xf8\xf8\\x80\\x80", false},     // outside UTF-8
      {"caf\xe9", "caf\xe9", false},
      {"x\xc2", "x\xc2", false},                               // cut sequence
      {"\xed\xa0\x80", "\xed\xa0\\x80", false},               // a surrogate is no UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::EscapedForTerminal(c.text), c.shown) << c.text;
    EXPECT_EQ(platform::IsWellFormedUtf8(c.text), c.utf8) << c.text;
  }
}

}  // namespace
}  // namespace torvisk
