// SPDX-License-Identifier: MIT
// The one way package functions report failures.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "frame/message_catalogue.h"
#include "frame/rexx_host.h"

namespace torvisk {

// Reports message `messageId` with its inserts (%1, %2, ...) and the code
// of a failed system service (0 for none). Returns the calling function's
// completion code: 40 with an empty value while the error-text switch is
// off; 0 with "ERROR: <message>[ (System Error: N)]" as value while it is
// on; or the non-zero code of a catalogue read or substitution that failed.
uint32_t ReportError(PRXSTRING result, uint32_t messageId, const char* const* inserts,
                     uint32_t insertCount, uint32_t systemCode);

inline uint32_t ReportError(PRXSTRING result, uint32_t messageId,
                            std::initializer_list<const char*> inserts, uint32_t systemCode = 0) {
  return ReportError(result, messageId, inserts.begin(), static_cast<uint32_t>(inserts.size()),
                     systemCode);
}

// The error-text switch (SemReturnValidAlways).
int32_t ReturnValidAlways();
void SetReturnValidAlways(int32_t value);

}  // namespace torvisk
