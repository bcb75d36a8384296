// SPDX-License-Identifier: MIT
// Lifetime of the error-text switch (the value itself: report_error.h).
#pragma once

namespace torvisk {

void StartReturnValidAlwaysFlag();
void EndReturnValidAlwaysFlag();

}  // namespace torvisk
