// Small text rules shared by the package's functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvisk {

// Compares without regard to case, on the letters a to z only.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Upper-cases the letters a to z.
std::string ToUpperAscii(std::string_view text);

// Reads a number as strtoul does with base 10: leading white space, an
// optional sign (minus negates modulo 2^32), digits up to the first
// non-digit, 0 without digits, 4294967295 when out of range. `end`, when
// given, receives the offset after the last digit (0 without digits).
uint32_t ReadUnsignedDecimal(std::string_view text, size_t* end = nullptr);

// True when the text is non-empty and holds decimal digits only.
bool IsAllDigits(std::string_view text);

}  // namespace torvisk
