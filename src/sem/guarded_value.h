// SPDX-License-Identifier: MIT
// An integer read and written under its own anonymous mutex semaphore, for
// state that every thread of the process shares.
#pragma once

#include <cstdint>

#include "sem/script_mutex32.h"

namespace torvisk {

class GuardedValue : public ScriptMutex32 {
 public:
  explicit GuardedValue(int32_t initial);
  ~GuardedValue() override;

  // Each claims the mutex without limit around the access; they do not nest.
  int32_t get();
  void set(int32_t value);

 private:
  int32_t value_;
};

}  // namespace torvisk
