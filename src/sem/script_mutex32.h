// SPDX-License-Identifier: MIT
// A 32-bit mutex semaphore, named and shared. Ownership is the system's
// and belongs to a thread.
#pragma once

#include "platform/os2_types.h"
#include "sem/script_mutex.h"

namespace torvisk {

class ScriptMutex32 : public ScriptMutex {
 public:
  ScriptMutex32() = default;
  ~ScriptMutex32() override;

  CreateResult createOrOpen(const char* name) override;
  // An owner asking again gets 0 at once: claims do not nest.
  uint32_t request(uint32_t timeoutMs) override;
  // Releases only what the calling thread owns; otherwise nothing to do.
  bool release(uint32_t* systemResult = nullptr) override;
  uint64_t fenceToken(bool confirm) override;
  bool close() override;
  bool isClaimed() override;
  bool isOpen() const override { return handle_ != 0; }

 private:
  HMTX handle_ = 0;
};

}  // namespace torvisk
