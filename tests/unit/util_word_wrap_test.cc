// SPDX-License-Identifier: MIT
// The word wrap: never past its bound, and the same as the token-by-token
// wrap it replaced.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/word_wrap.h"
#include "word_wrap_reference.h"

namespace torvisk {
namespace {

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
      ASSERT_EQ(Wrapped(t, width), test::WrapWordsByTokens(t, width))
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
      ASSERT_EQ(Wrapped(t, width), test::WrapWordsByTokens(t, width)) << "round " << round << " width " << width;
  }
}

}  // namespace
}  // namespace torvisk
