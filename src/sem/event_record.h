// SPDX-License-Identifier: MIT
// A 32-bit event semaphore held by the package: the system's handle and
// the name it was created or opened with. Posting, counting and waking are
// the system's; the record keeps no post state of its own. Beside it, the
// flags that SemECreate's option words ask for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os2_types.h"
#include "sem/create_or_open.h"

namespace torvisk {

struct EventRecord {
  HEV handle = 0;
  std::optional<std::string> name;

  bool isOpen() const { return handle != 0; }
  const char* nameText() const { return name ? name->c_str() : nullptr; }

  // Creates the event shared and reset with the flags (DCE_POSTONE,
  // DCE_AUTORESET), or opens the existing one of that name, which keeps
  // its own kind. 0, kRefused (bad name or already open) or the system's
  // result.
  CreateResult createOrOpen(const char* eventName, uint32_t flags);
  // False only when the event was posted already. *systemResult, when
  // given, is the post's own result (298 when the count is full).
  bool post(uint32_t* systemResult = nullptr);
  // True when closed (or never open); the name stays.
  bool close();
};

// The flags for createOrOpen from SemECreate's option words: DCE_POSTONE
// when "POSTONE", DCE_AUTORESET when "AUTORESET" occurs anywhere in the
// text, in any case; other text adds nothing.
uint32_t ParseEventKeywords(const std::string& option);

}  // namespace torvisk
