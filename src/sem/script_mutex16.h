// SPDX-License-Identifier: MIT
// A 16-bit system semaphore, held by a process rather than a thread. The
// object remembers whether it obtained the semaphore, so every thread using
// the object shares one claim.
#pragma once

#include "platform/os2_types.h"
#include "sem/script_mutex.h"

namespace torvisk {

class ScriptMutex16 : public ScriptMutex {
 public:
  ScriptMutex16() = default;
  ~ScriptMutex16() override;

  CreateResult createOrOpen(const char* name) override;
  // A semaphore whose holder died (105) is held all the same.
  uint32_t request(uint32_t timeoutMs) override;
  bool release(uint32_t* systemResult = nullptr) override;
  uint64_t fenceToken(bool confirm) override;
  bool close() override;
  bool isClaimed() override { return claimed_; }
  bool isOpen() const override { return handle_ != 0; }

 private:
  HSEM handle_ = 0;
  bool claimed_ = false;
};

}  // namespace torvisk
