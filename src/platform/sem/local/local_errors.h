// SPDX-License-Identifier: MIT
// The local backend's one table from a failed open of one of its files
// (the lock file, name files, chunk files, liveness files) to the code its
// services report. A caller that gives one errno a meaning of its own (a
// missing name file: not found) says so before it asks here.
#pragma once

#include <errno.h>

#include <cstdint>

#include "platform/os2_types.h"

namespace torvisk::platform::local::internal {

inline uint32_t LocalOpenError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:  // the user's shared memory is full
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace torvisk::platform::local::internal
