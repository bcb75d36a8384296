// SPDX-License-Identifier: MIT
#include "platform/process/info_blocks.h"

#include <unistd.h>

#include "platform/process/priority_map.h"

namespace {

PIB& ProcessBlock() {
  static PIB pib{};
  return pib;
}

}  // namespace

uint32_t DosGetInfoBlocks(TIB** tib, PIB** pib) {
  if (tib != nullptr) {
    thread_local TIB2 tib2{};
    thread_local TIB block{&tib2};
    tib2.tib2_ultid = static_cast<TID>(gettid());
    tib2.tib2_ulpri = QueryThreadPriority(0);
    *tib = &block;
  }
  if (pib != nullptr) {
    PIB& block = ProcessBlock();
    // Read on each call: a forked child has a new id.
    block.pib_ulpid = static_cast<PID>(getpid());
    block.pib_ulppid = static_cast<PID>(getppid());
    *pib = &block;
  }
  return NO_ERROR;
}
