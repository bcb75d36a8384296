// SPDX-License-Identifier: MIT
// KillProcess's argument kinds and member values: only a text of digits
// names a process, by the number those digits read as; a text ending in a
// period that does not begin with a digit is a stem taken as it is; every
// other text is a stem to check first; a stem member's value names a
// process only when it is all digits ("301x", " 12" and "" name none).
#include <cerrno>
#include <cstdlib>
#include <string>

#include "frame/number_reader.h"
#include "fuzz_support.h"
#include "proc/kill_process.h"

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using Kind = torvisk::KillArgumentKind;
  const Kind kind = torvisk::KindOfKillArgument(text);

  FUZZ_CHECK((kind == Kind::kNothing) == text.empty());
  FUZZ_CHECK((kind == Kind::kProcessId) == AllDigits(text));
  const bool digitFirst = !text.empty() && text.front() >= '0' && text.front() <= '9';
  FUZZ_CHECK((kind == Kind::kStem) == (!text.empty() && !digitFirst && text.back() == '.'));
  if (kind == Kind::kProcessId) {
    // The id the kill goes to: the digits' value, 4294967295 when too large
    // (which names no process).
    std::string copy(text);
    errno = 0;
    unsigned long long value = std::strtoull(copy.c_str(), nullptr, 10);
    if (errno == ERANGE || value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    FUZZ_CHECK(torvisk::ReadUnsignedDecimal(text) == value);
  }

  FUZZ_CHECK(torvisk::NamesProcess(text) == AllDigits(text));
  return 0;
}
