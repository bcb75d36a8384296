// Signed decimal numbers as the C library's strtol reads them.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvisk {

// Leading white space skipped, one optional sign, digits up to the first
// non-digit, 0 without digits; clamped to the signed 32-bit range.
int32_t ReadSignedDecimal(std::string_view text);

}  // namespace torvisk
