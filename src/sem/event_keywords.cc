// SPDX-License-Identifier: MIT
#include "sem/event_keywords.h"

#include "frame/text.h"
#include "platform/os2_types.h"

namespace torvisk {

// Searches an upper-cased copy of the text, so "autoreset,PostOne" sets both flags, whatever the
// order or separator.
uint32_t ParseEventKeywords(const std::string& option) {
  std::string upper = ToUpperAscii(option);
  uint32_t flags = 0;
  if (upper.find("POSTONE") != std::string::npos) flags |= DCE_POSTONE;
  if (upper.find("AUTORESET") != std::string::npos) flags |= DCE_AUTORESET;
  return flags;
}

}  // namespace torvisk
