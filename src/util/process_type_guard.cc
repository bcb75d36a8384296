// SPDX-License-Identifier: MIT
#include "util/process_type_guard.h"

#include <mutex>

namespace torvisk {

namespace {

std::mutex guardMutex;
int activeGuards = 0;  // under guardMutex
uint32_t savedType = 0;

}  // namespace

ProcessTypeGuard::ProcessTypeGuard() {
  PIB* pib = nullptr;
  if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || pib == nullptr) return;
  std::lock_guard<std::mutex> lock(guardMutex);
  // Only the first guard saves. A nested one would read the desktop type already set and save that
  // as the type to restore.
  if (activeGuards++ == 0) savedType = pib->pib_ultype;
  pib->pib_ultype = kDesktopProcessType;
  active_ = true;
}

ProcessTypeGuard::~ProcessTypeGuard() {
  // A constructor that found no process block did not count itself, so it must not lower the
  // count.
  if (!active_) return;
  PIB* pib = nullptr;
  DosGetInfoBlocks(nullptr, &pib);
  std::lock_guard<std::mutex> lock(guardMutex);
  if (--activeGuards == 0 && pib != nullptr) pib->pib_ultype = savedType;
}

}  // namespace torvisk
