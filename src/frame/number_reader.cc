// SPDX-License-Identifier: MIT
#include "frame/number_reader.h"

namespace torvisk {
namespace {

constexpr uint64_t kMagnitudeCap = uint64_t{1} << 32;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digit's value in any base up to 36; 36 for a character that is none.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  return 36;
}

}  // namespace

NumberRead ReadNumber(std::string_view text, NumberBase base) {
  NumberRead read;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) read.negative = text[i++] == '-';
  unsigned radix = 10;
  if (base == NumberBase::kPrefixed && i < text.size() && text[i] == '0') {
    radix = 8;
    // "0x" counts as a prefix only when a hex digit follows it; otherwise
    // the 0 is the number and the x ends it.
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        DigitValue(text[i + 2]) < 16) {
      radix = 16;
      i += 2;
    }
  }
  const size_t first = i;
  for (; i < text.size() && DigitValue(text[i]) < radix; ++i) {
    read.magnitude = read.magnitude * radix + DigitValue(text[i]);
    if (read.magnitude > kMagnitudeCap) read.magnitude = kMagnitudeCap;
  }
  read.digits = i > first;
  read.end = read.digits ? i : 0;
  return read;
}

uint32_t NumberRead::Unsigned32() const {
  if (!digits) return 0;
  if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

int32_t NumberRead::Signed32() const {
  if (!digits) return 0;
  if (negative) return magnitude >= (uint64_t{1} << 31) ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

uint32_t ReadUnsignedDecimal(std::string_view text, size_t* end) {
  const NumberRead read = ReadNumber(text, NumberBase::kDecimal);
  if (end) *end = read.end;
  return read.Unsigned32();
}

int32_t ReadSignedDecimal(std::string_view text) {
  return ReadNumber(text, NumberBase::kDecimal).Signed32();
}

}  // namespace torvisk
