// SPDX-License-Identifier: MIT
#include "proc/priority_arguments.h"

#include <cstdio>

#include "platform/process/process_priority.h"

namespace torvisk {
namespace {

// Turns argument text into priority values, and a packed priority back into text. The two numeric
// readers share ReadWholeNumber, which hands back sign and magnitude apart so that each can apply
// its own range: a delta out of range is rejected, an id too large is clamped. The letter readers
// take exactly one character and fold its case first. When a public reader returns false it has
// not written its output, so a default set by the caller survives.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Leading white space, an optional sign, digits to the end of the text.
// The magnitude saturates, so any long number is simply too large.
bool ReadWholeNumber(std::string_view text, bool* negative, uint64_t* magnitude) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) *negative = text[i++] == '-';
  // Empty or blank text and a lone sign end here: at least one digit is required.
  if (i == text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Clamping at every digit keeps the next step far from overflowing 64 bits: 4294967296 * 10 +
    // 9 is above the bound again and falls back to 4294967296, however many digits follow.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  *magnitude = value;
  return true;
}

}  // namespace

bool ReadPriorityDelta(std::string_view text, int32_t* delta) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadWholeNumber(text, &negative, &magnitude)) return false;
  // Tested on the magnitude, before the cast and the negation, so both signs share one bound:
  // "-31" passes, "+32" does not.
  if (magnitude > static_cast<uint64_t>(PRTYD_MAXIMUM)) return false;
  *delta = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  return true;
}

bool ReadPriorityClass(std::string_view text, uint32_t* priorityClass) {
  if (text.size() != 1) return false;
  switch (Upper(text[0])) {
    case 'N': *priorityClass = PRTYC_NOCHANGE; return true;
    case 'I': *priorityClass = PRTYC_IDLETIME; return true;
    case 'R': *priorityClass = PRTYC_REGULAR; return true;
    case 'T': *priorityClass = PRTYC_TIMECRITICAL; return true;
    case 'S': *priorityClass = PRTYC_FOREGROUNDSERVER; return true;
    default: return false;
  }
}

bool ReadPriorityScope(std::string_view text, uint32_t* scope) {
  if (text.size() != 1) return false;
  switch (Upper(text[0])) {
    case 'P': *scope = PRTYS_PROCESS; return true;
    case 'R': *scope = PRTYS_PROCESSTREE; return true;
    case 'T': *scope = PRTYS_THREAD; return true;
    default: return false;
  }
}

bool ReadProcessOrThreadId(std::string_view text, uint32_t* id) {
  bool negative = false;
  uint64_t magnitude = 0;
  // The sign alone decides, so "-0" is refused too.
  if (!ReadWholeNumber(text, &negative, &magnitude) || negative) return false;
  *id = magnitude > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(magnitude);
  return true;
}

std::string FormatPriority(uint32_t priority) {
  // The class is in bits 8 to 15, the level in bits 0 to 7: 0x0213 gives class 2 and level 19,
  // hence "R 19".
  const uint32_t priorityClass = (priority >> 8) & 0xFF;
  const uint32_t level = priority & 0xFF;
  static const char* const kLetters[] = {nullptr, "I", "R", "T", "S"};
  char text[16];
  // Class 0 has no letter; this test keeps the null entry away from snprintf.
  if (priorityClass >= 1 && priorityClass <= 4)
    std::snprintf(text, sizeof text, "%s %02u", kLetters[priorityClass], level);
  else
    std::snprintf(text, sizeof text, "?%02X %02u", priorityClass, level);
  return text;
}

}  // namespace torvisk
