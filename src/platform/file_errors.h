// SPDX-License-Identifier: MIT
// The result code of a failed open(2), as the file services report it.
#pragma once

#include <errno.h>

#include <cstdint>

#include "platform/os2_types.h"

namespace torvisk::platform {

inline uint32_t FileOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace torvisk::platform
