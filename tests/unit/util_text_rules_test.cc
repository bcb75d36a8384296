// SPDX-License-Identifier: MIT
// Safe window titles, names escaped for a terminal, signed screen-size numbers, the wrap bound and the wrap
// beside the token-by-token one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame/number_reader.h"
#include "platform/terminal/terminal_text.h"
#include "platform/terminal/window_title.h"
#include "util/word_wrap.h"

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

TEST(SafeTerminalTitle, LongTitlesAreCutOnACharacterBoundary) {
  std::string title(kMaxWindowTitle + 100, 'x');
  EXPECT_EQ(platform::SafeTerminalTitle(title).size(), kMaxWindowTitle);
  std::string euros;
  while (euros.size() < kMaxWindowTitle + 10) euros += "\xe2\x82\xac";
  std::string cut = platform::SafeTerminalTitle(euros);
  EXPECT_LE(cut.size(), kMaxWindowTitle);
  EXPECT_EQ(cut.size() % 3, 0u);
}

TEST(ReadSignedDecimal, AsStrtolReads) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"80", 80},         {"80x", 80},       {" 25", 25},   {"\t\n-7", -7},
      {"+12", 12},        {"", 0},           {"abc", 0},    {"- 5", 0},
      {"2147483647", 2147483647},            {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},  {"-2147483648", INT32_MIN},
      {"-99999999999999", INT32_MIN},        {"0065536", 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadSignedDecimal(c.text), c.value) << c.text;
}

TEST(WrapWords, NeverExceedsTheBound) {
  // Worst cases first: white space alone, and one-letter words at width 0.
  std::vector<std::string> texts = {" ", "  ", " a", " a a a a", "a a a", "\t\n\r\v\f "};
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    std::string t(random() % 30, ' ');
    for (char& c : t) c = random() % 2 ? ' ' : 'w';
    texts.push_back(t);
  }
  for (const std::string& t : texts)
    for (uint32_t width : {0u, 1u, 2u, 5u}) {
      std::vector<char> out(MaxWrappedSize(t.size()) + 16, '#');
      size_t n = WrapWords(t, width, out.data());
      ASSERT_LE(n, MaxWrappedSize(t.size())) << "'" << t << "' width " << width;
      ASSERT_EQ(out[MaxWrappedSize(t.size())], '#');
    }
}

// The token-by-token wrap the line stepper replaced, kept as the oracle.
std::string WrapByTokens(const std::string& text, uint32_t width) {
  auto white = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // A NUL byte is a word character: the whole text counts.
  const size_t size = text.size();
  std::string out;
  uint32_t line = 0;
  size_t i = 0;
  while (i < size) {
    size_t start = i;
    while (i < size && white(text[i])) ++i;
    size_t wordStart = i;
    while (i < size && !white(text[i])) ++i;
    uint32_t n = static_cast<uint32_t>(i - start);
    line += n;
    size_t from = start;
    if (line >= width && wordStart > start) {
      out += "\r\n";
      ++from;
      line = n - 1;
    }
    for (; from < i; ++from) out += text[from] == '\t' || text[from] == '\n' ? ' ' : text[from];
  }
  return out;
}

std::string Wrapped(const std::string& text, uint32_t width) {
  std::vector<char> out(MaxWrappedSize(text.size()) + 1);
  return std::string(out.data(), WrapWords(text, width, out.data()));
}

TEST(WrapWords, SameAsTokenByTokenOnRandomTexts) {
  // Short words and runs of every kind of white space, now and then a NUL,
  // at widths around the word and run lengths and far beyond them.
  std::mt19937 random(5);
  const char white[] = {' ', ' ', ' ', '\t', '\n', '\r', '\v', '\f'};
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    size_t length = random() % (round % 10 == 0 ? 2000 : 60);
    unsigned wordOdds = 2 + random() % 8;
    while (t.size() < length) {
      unsigned r = random();
      if (r % 1000 == 0)
        t += '\0';
      else if (r % wordOdds == 0)
        t += white[(r >> 8) % sizeof white];
      else
        t += static_cast<char>(r % 3 ? 'a' + (r >> 8) % 26 : 0x80 + (r >> 8) % 128);
    }
    const uint32_t widths[] = {0, 1, 2, 3, static_cast<uint32_t>(random() % 12),
                               static_cast<uint32_t>(random() % 100), 0xFFFFFFFFu};
    for (uint32_t width : widths)
      ASSERT_EQ(Wrapped(t, width), WrapByTokens(t, width))
          << "round " << round << " width " << width << " text '" << t << "'";
  }
}

TEST(WrapWords, SameAsTokenByTokenOnLongWordsAndLongRuns) {
  std::mt19937 random(9);
  for (int round = 0; round < 2000; ++round) {
    std::string t;
    while (t.size() < 3000) {
      bool word = random() % 2;
      t.append(1 + random() % (random() % 4 ? 8 : 300), word ? 'w' : random() % 2 ? ' ' : '\n');
    }
    for (uint32_t width : {1u, 7u, 72u, 80u, 250u, 5000u})
      ASSERT_EQ(Wrapped(t, width), WrapByTokens(t, width)) << "round " << round << " width " << width;
  }
}

}  // namespace
}  // namespace torvisk
