// SPDX-License-Identifier: MIT
#include "platform/memory_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace torvisk::platform {

void AdviseFreshWrite(void* start, size_t size) {
  // Below a few large pages the advice costs more than the faults it saves.
  constexpr size_t kWorthIt = size_t{8} << 20;
  if (size < kWorthIt) return;
#if defined(MADV_HUGEPAGE)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages inside the range: advice never reaches a neighbour.
  uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(start) + size) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint
#endif
}

}  // namespace torvisk::platform
