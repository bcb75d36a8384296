// SPDX-License-Identifier: MIT
// The option words of SemECreate.
#pragma once

#include <cstdint>
#include <string>

namespace torvisk {

// DCE_POSTONE when "POSTONE", DCE_AUTORESET when "AUTORESET" occurs
// anywhere in the text, in any case; other text adds nothing.
uint32_t ParseEventKeywords(const std::string& option);

}  // namespace torvisk
