// SPDX-License-Identifier: MIT
// WordWrap against the token-by-token rule it implements, in a buffer of
// exactly the size it asks for; and, whatever the rule, the output's
// non-white bytes are the input's, in order.
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "util/word_wrap.h"
#include "word_wrap_reference.h"

namespace {

bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  // Mostly narrow screens, now and then any 32-bit width.
  uint32_t width = input.byte();
  if (width >= 200) width = input.u32();
  std::string_view text = input.rest();

  const size_t room = torvisk::MaxWrappedSize(text.size());
  std::unique_ptr<char[]> out(new char[room == 0 ? 1 : room]);
  const size_t length = torvisk::WrapWords(text, width, out.get());
  FUZZ_CHECK(length <= room);
  std::string_view wrapped(out.get(), length);
  FUZZ_CHECK(wrapped == torvisk::test::WrapWordsByTokens(text, width));

  // Non-white bytes in order, NUL bytes among them.
  std::string_view before = text;
  size_t k = 0;
  for (char c : wrapped) {
    if (IsWhite(c)) continue;
    while (k < before.size() && IsWhite(before[k])) ++k;
    FUZZ_CHECK(k < before.size() && before[k] == c);
    ++k;
  }
  while (k < before.size() && IsWhite(before[k])) ++k;
  FUZZ_CHECK(k == before.size());
  return 0;
}
