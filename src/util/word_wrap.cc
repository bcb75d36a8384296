#include "util/word_wrap.h"

#include <array>
#include <cstring>

namespace torvisk {
namespace {

// The C locale's white space.
constexpr bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What a white-space byte is written as: tab and line feed as a space.
constexpr unsigned char WrittenAs(unsigned char c) {
  return c == '\t' || c == '\n' ? ' ' : c;
}

constexpr std::array<bool, 256> kWhiteSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = IsWhiteSpace(static_cast<unsigned char>(c));
  return table;
}();

}  // namespace

size_t WrapWords(std::string_view text, uint32_t width, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  if (size == 0) return 0;
  if (const void* nul = std::memchr(p, 0, size)) size = static_cast<const unsigned char*>(nul) - p;

  char* o = out;
  uint32_t line = 0;  // characters on the current line; wraps like the original counter
  size_t i = 0;
  while (i < size) {
    // A token: a run of white space, then a run of word characters.
    size_t start = i;
    while (i < size && kWhiteSpace[p[i]]) ++i;
    size_t wordStart = i;
    while (i < size && !kWhiteSpace[p[i]]) ++i;
    uint32_t n = static_cast<uint32_t>(i - start);

    line += n;
    size_t from = start;
    if (line >= width && wordStart > start) {
      // The break takes the place of the token's first white-space byte.
      *o++ = '\r';
      *o++ = '\n';
      ++from;
      line = n - 1;
    }
    for (; from < wordStart; ++from) *o++ = static_cast<char>(WrittenAs(p[from]));
    std::memcpy(o, p + wordStart, i - wordStart);
    o += i - wordStart;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace torvisk
