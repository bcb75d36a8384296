// SPDX-License-Identifier: MIT
#include "util/word_wrap.h"

#include <algorithm>
#include <array>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Copies `size` bytes, tabs and line feeds written as spaces.
char* CopyWritten(const unsigned char* from, size_t size, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  auto copy16 = [&](size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lineFeed));
    v = _mm_or_si128(_mm_andnot_si128(hit, v), _mm_and_si128(hit, space));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
  };
  if (size >= 16) {
    for (; i + 16 <= size; i += 16) copy16(i);
    // The last 16 bytes again, overlapping what is already written.
    if (i < size) copy16(size - 16);
    return out + size;
  }
#endif
  for (; i < size; ++i) out[i] = static_cast<char>(WrittenAs(from[i]));
  return out + size;
}

// Token by token, with the 32-bit line counter of the original: only a line
// of 4 GiB or more can make the counter wrap, so the line stepper below
// serves every shorter text.
size_t WrapByTokens(const unsigned char* p, size_t size, uint32_t width, char* out) {
  char* o = out;
  uint32_t line = 0;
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
    o = CopyWritten(p + from, i - from, o);
  }
  return static_cast<size_t>(o - out);
}

constexpr size_t kNoBreak = std::numeric_limits<size_t>::max();

// Where the line that starts at `lineStart` breaks: the first white-space
// byte of the first token that brings the line to `reach` characters, or
// kNoBreak. A later line starts just after the byte its break replaced, so
// it starts inside a token (the rest of that token is on it); the first
// line starts at the text's start, where a token may begin with white space.
size_t NextBreak(const unsigned char* p, size_t size, size_t lineStart, bool firstLine,
                 size_t reach) {
  size_t last = lineStart + reach - 1;  // the line's reach-th character
  if (last >= size) return kNoBreak;
  // The token that holds that character begins with the white space in
  // front of its word characters.
  size_t i = last + 1;
  while (i > lineStart && !kWhiteSpace[p[i - 1]]) --i;
  if (i > lineStart) {
    while (i > lineStart && kWhiteSpace[p[i - 1]]) --i;
    if (i > lineStart || firstLine) return i;
  }
  // It is the line's own first token: the next token breaks.
  i = last;
  while (i < size && kWhiteSpace[p[i]]) ++i;
  while (i < size && !kWhiteSpace[p[i]]) ++i;
  return i < size ? i : kNoBreak;
}

}  // namespace

size_t WrapWords(std::string_view text, uint32_t width, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  if (size == 0) return 0;
  if (size > std::numeric_limits<uint32_t>::max()) return WrapByTokens(p, size, width, out);

  // One step per output line. Widths 0 and 1 break alike: every token is
  // at least one character long.
  const size_t reach = std::max<uint32_t>(width, 1);
  char* o = out;
  size_t from = 0;
  for (size_t at = NextBreak(p, size, 0, true, reach); at != kNoBreak;
       at = NextBreak(p, size, from, false, reach)) {
    o = CopyWritten(p + from, at - from, o);
    *o++ = '\r';
    *o++ = '\n';
    from = at + 1;  // the break replaces that white-space byte
  }
  o = CopyWritten(p + from, size - from, o);
  return static_cast<size_t>(o - out);
}

}  // namespace torvisk
