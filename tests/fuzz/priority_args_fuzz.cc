// SPDX-License-Identifier: MIT
// PrioritySet's arguments and PriorityQuery's text: a number is accepted
// only when strtol would read the whole text, the letters only alone.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "proc/priority_arguments.h"

namespace {

// The whole text (up to a NUL, which then cannot be its end) read by strtol.
bool ReadsWhole(std::string_view text, long* value) {
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(copy.c_str(), &end, 10);
  if (errno == ERANGE) *value = *value < 0 ? LONG_MIN : LONG_MAX;
  return end != copy.c_str() && static_cast<size_t>(end - copy.c_str()) == copy.size();
}

bool HasMinus(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  return i != std::string_view::npos && text[i] == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t priority = input.u32();
  std::string_view text = input.rest();
  long value = 0;
  const bool whole = ReadsWhole(text, &value);

  int32_t delta = 99;
  bool deltaOk = torvisk::ReadPriorityDelta(text, &delta);
  FUZZ_CHECK(deltaOk == (whole && value >= -31 && value <= 31));
  if (deltaOk) FUZZ_CHECK(delta == value);

  uint32_t id = 0;
  bool idOk = torvisk::ReadProcessOrThreadId(text, &id);
  FUZZ_CHECK(idOk == (whole && !HasMinus(text)));
  if (idOk) FUZZ_CHECK(id == (value > 0xFFFFFFFFl ? 0xFFFFFFFFu : static_cast<uint32_t>(value)));

  uint32_t code = 99;
  bool classOk = torvisk::ReadPriorityClass(text, &code);
  FUZZ_CHECK(classOk == (text.size() == 1 && std::strchr("NIRSTnirst", text[0]) && text[0]));
  if (classOk) FUZZ_CHECK(code <= 4);
  bool scopeOk = torvisk::ReadPriorityScope(text, &code);
  FUZZ_CHECK(scopeOk == (text.size() == 1 && std::strchr("PRTprt", text[0]) && text[0]));
  if (scopeOk) FUZZ_CHECK(code <= 2);

  // "R 19" or "?05 12": the class, a blank, the level in two or three digits.
  std::string shown = torvisk::FormatPriority(priority);
  const uint32_t shownClass = (priority >> 8) & 0xFF;
  const uint32_t level = priority & 0xFF;
  char letter = 0;
  unsigned readClass = 0, readLevel = 0;
  if (shownClass >= 1 && shownClass <= 4) {
    FUZZ_CHECK(std::sscanf(shown.c_str(), "%c %u", &letter, &readLevel) == 2);
    FUZZ_CHECK(letter == "IRTS"[shownClass - 1]);
  } else {
    FUZZ_CHECK(std::sscanf(shown.c_str(), "?%2X %u", &readClass, &readLevel) == 2);
    FUZZ_CHECK(readClass == shownClass);
  }
  FUZZ_CHECK(readLevel == level);
  FUZZ_CHECK(shown.size() >= 4 && shown.size() <= 7);
  return 0;
}
