// SPDX-License-Identifier: MIT
// Makes the process a desktop process for as long as the guard lives. The
// guards of exchanges on several threads nest: the first saves the type,
// the last one out restores it.
#pragma once

#include <cstdint>

#include "platform/process/info_blocks.h"

namespace torvisk {

class ProcessTypeGuard {
 public:
  ProcessTypeGuard();
  ~ProcessTypeGuard();
  ProcessTypeGuard(const ProcessTypeGuard&) = delete;
  ProcessTypeGuard& operator=(const ProcessTypeGuard&) = delete;

  static constexpr uint32_t kDesktopProcessType = 3;

 private:
  bool active_ = false;
};

}  // namespace torvisk
