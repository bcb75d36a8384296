// SPDX-License-Identifier: MIT
// The one reader of numbers in arguments. Its rules are the package's own
// and the same on every C library:
//   - leading white space: space, tab, line feed, vertical tab, form feed,
//     carriage return (nothing else, whatever the locale);
//   - one optional sign, "+" or "-";
//   - decimal digits, or with prefixes: "0x" or "0X" followed by a hex digit
//     reads hex, another leading 0 reads octal; nothing else is a prefix
//     (so "0b1" is 0 followed by the text "b1");
//   - reading stops at the first character that is not a digit of the base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvisk {

enum class NumberBase { kDecimal, kPrefixed };

struct NumberRead {
  bool digits = false;    // false: no digit was read
  bool negative = false;  // a minus sign came before the digits
  // The digits' value, capped at 2^32: anything larger reads as 2^32.
  uint64_t magnitude = 0;
  // The offset after the last digit; 0 without digits.
  size_t end = 0;

  // The number in 32 bits as an unsigned reader gives it: 0 without digits,
  // 4294967295 when the magnitude is out of range, else the magnitude with
  // a minus sign negating it modulo 2^32.
  uint32_t Unsigned32() const;
  // The number clamped to the signed 32-bit range; 0 without digits.
  int32_t Signed32() const;
};

NumberRead ReadNumber(std::string_view text, NumberBase base);

// The decimal readers the arguments use. `end`, when given, receives the
// offset after the last digit (0 without digits).
uint32_t ReadUnsignedDecimal(std::string_view text, size_t* end = nullptr);
int32_t ReadSignedDecimal(std::string_view text);

}  // namespace torvisk
