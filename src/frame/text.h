// SPDX-License-Identifier: MIT
// Small text rules shared by the package's functions.
#pragma once

#include <string>
#include <string_view>

namespace torvisk {

// Compares without regard to case, on the letters a to z only.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Upper-cases the letters a to z.
std::string ToUpperAscii(std::string_view text);

// True when the text is non-empty and holds decimal digits only.
bool IsAllDigits(std::string_view text);

}  // namespace torvisk
