// Makes the process a desktop process for as long as the guard lives.
#pragma once

#include <cstdint>

#include "platform/info_blocks.h"

namespace torvisk {

class ProcessTypeGuard {
 public:
  ProcessTypeGuard();
  ~ProcessTypeGuard();
  ProcessTypeGuard(const ProcessTypeGuard&) = delete;
  ProcessTypeGuard& operator=(const ProcessTypeGuard&) = delete;

  static constexpr uint32_t kDesktopProcessType = 3;

 private:
  PIB* pib_ = nullptr;
  uint32_t savedType_ = 0;
};

}  // namespace torvisk
