// SPDX-License-Identifier: MIT
#include "sem/handle_strings.h"

#include <cstdio>

#include "frame/number_reader.h"
#include "frame/return_string.h"

namespace torvisk {
namespace {

std::string HandleString(const char* prefix, uint32_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%08lu", prefix, static_cast<unsigned long>(number));
  return text;
}

}  // namespace

std::string MutexHandleString(uint32_t number) { return HandleString("SP", number); }
std::string EventHandleString(uint32_t number) { return HandleString("EV", number); }

void FormatMutexHandle(PRXSTRING result, uint32_t number) {
  SetReturnString(result, MutexHandleString(number));
}

void FormatEventHandle(PRXSTRING result, uint32_t number) {
  SetReturnString(result, EventHandleString(number));
}

bool ParseHandleNumber(std::string_view text, std::string_view prefix, uint32_t* number) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (text[i] != prefix[i]) return false;
  std::string_view rest = text.substr(prefix.size());
  // The handles given out are digits alone, read here on every claim and
  // release: those are read directly, anything else by the general reader.
  if (!rest.empty() && rest.size() <= 9) {
    uint32_t value = 0;
    size_t i = 0;
    for (; i < rest.size(); ++i) {
      unsigned digit = static_cast<unsigned char>(rest[i]) - static_cast<unsigned>('0');
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == rest.size()) {
      *number = value;
      return true;
    }
  }
  size_t end = 0;
  *number = ReadUnsignedDecimal(rest, &end);
  // Without digits the text reads as entry 0.
  return end == 0 || end == rest.size();
}

}  // namespace torvisk
