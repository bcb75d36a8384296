// SPDX-License-Identifier: MIT
// What the semaphore objects' create operations return besides 0 and the
// system's own results.
#pragma once

#include <cstdint>

namespace torvisk {

// A name that breaks the kind's rule, or an object that is open already.
constexpr int32_t kRefused = -1;

}  // namespace torvisk
