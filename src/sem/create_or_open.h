// SPDX-License-Identifier: MIT
// Create a named semaphore, or open the one that exists. The two are apart:
// another process may close the last handle of the existing one in between,
// so that it is gone when the open comes. Then it can be created again.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

namespace torvisk {

// Each retry follows a semaphore that another process made and ended in
// the meantime; the bound only keeps a pathological churn from holding the
// caller for ever.
constexpr int kCreateOrOpenAttempts = 1000;

// create() and open() return the services' results; `exists` is what
// create() returns for a name that is taken.
template <typename Create, typename Open>
uint32_t CreateOrOpen(Create create, Open open, uint32_t exists) {
  uint32_t rc = ERROR_SEM_NOT_FOUND;
  for (int attempt = 0; attempt < kCreateOrOpenAttempts && rc == ERROR_SEM_NOT_FOUND; ++attempt) {
    rc = create();
    if (rc == exists) rc = open();
  }
  return rc;
}

}  // namespace torvisk
