// SPDX-License-Identifier: MIT
// Window titles made safe for a terminal: no control character passes, a
// long title is cut on a character boundary.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/window_title.h"

namespace torvisk {
namespace {

TEST(SafeTerminalTitle, ControlCharactersNeverPass) {
  struct Case {
    std::string title;
    std::string safe;
  };
  const Case cases[] = {
      {"plain title", "plain title"},
      {"", ""},
      {"a\x1b]0;evil\x07z", "a]0;evilz"},
      {"tab\tnl\ncr\rdel\x7f", "tabnlcrdel"},
      {std::string("nul\0x", 5), "nulx"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},             // UTF-8 letters stay
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xc2\x9b" "31mb", "a31mb"},                           // U+009B, CSI
      {"a\x9b" "31m\x9c" "b", "a31mb"},                        // raw 8-bit CSI and ST
      {"caf\xe9", "caf\xe9"},                                  // Latin-1 letter
      {"x\xc2", "x\xc2"},                                      // cut sequence, not C1
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SafeTerminalTitle(c.title), c.safe) << c.title;
}

TEST(SafeTerminalTitle, LongTitlesAreCutOnACharacterBoundary) {
  std::string title(kMaxWindowTitle + 100, 'x');
  EXPECT_EQ(platform::SafeTerminalTitle(title).size(), kMaxWindowTitle);
  std::string euros;
  while (euros.size() < kMaxWindowTitle + 10) euros += "\xe2\x82\xac";
  std::string cut = platform::SafeTerminalTitle(euros);
  EXPECT_LE(cut.size(), kMaxWindowTitle);
  EXPECT_EQ(cut.size() % 3, 0u);
}

}  // namespace
}  // namespace torvisk
