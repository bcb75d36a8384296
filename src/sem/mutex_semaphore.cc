// SPDX-License-Identifier: MIT
#include "sem/mutex_semaphore.h"

namespace torvisk {

// Keeps the semaphore's optional name; a null name or an anonymous create clears it.
int32_t MutexSemaphore::createOrOpen(const char* name) {
  if (name == nullptr)
    name_.reset();
  else
    name_ = name;
  return 0;
}

int32_t MutexSemaphore::createAnonymous() {
  name_.reset();
  return 0;
}

}  // namespace torvisk
