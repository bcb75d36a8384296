// SPDX-License-Identifier: MIT
// Keyword and option arguments: letters a to z match in either case, no
// other byte changes; the event options are found anywhere in the text.
#include <algorithm>
#include <cctype>

#include "frame/text.h"
#include "fuzz_support.h"
#include "platform/os2_types.h"
#include "sem/event_record.h"

namespace {

bool SameLetter(char a, char b) {
  // The C locale's case folding, which touches the ASCII letters only.
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

bool Contains(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), SameLetter) != text.end();
}

bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLetter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  std::string_view a = input.part();
  std::string_view b = input.rest();

  uint32_t flags = torvisk::ParseEventKeywords(std::string(b));
  FUZZ_CHECK(((flags & DCE_POSTONE) != 0) == Contains(b, "POSTONE"));
  FUZZ_CHECK(((flags & DCE_AUTORESET) != 0) == Contains(b, "AUTORESET"));
  FUZZ_CHECK((flags & ~(DCE_POSTONE | DCE_AUTORESET)) == 0);

  FUZZ_CHECK(torvisk::EqualsIgnoringCase(a, b) == Equal(a, b));
  for (std::string_view word : {"YES", "NO", "OLD", "NEW"})
    FUZZ_CHECK(torvisk::EqualsIgnoringCase(b, word) == Equal(b, word));

  std::string upper = torvisk::ToUpperAscii(b);
  FUZZ_CHECK(upper.size() == b.size());
  for (size_t i = 0; i < b.size(); ++i)
    FUZZ_CHECK(upper[i] == static_cast<char>(std::toupper(static_cast<unsigned char>(b[i]))));
  return 0;
}
