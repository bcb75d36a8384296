// SPDX-License-Identifier: MIT
#include "util/dde_block.h"

#include <cstring>

#include "platform/dde/pm_windows.h"
#include "platform/dde/shared_memory.h"

namespace torvisk {

DDESTRUCT* MakeDdeBlock(HWND target, const char* item, uint16_t status) {
  // The terminating NUL is counted because it is copied along: the item "abc" takes 4 bytes after
  // the header.
  const size_t itemBytes = std::strlen(item) + 1;
  const size_t size = sizeof(DDESTRUCT) + itemBytes;
  // The allocation takes a 32-bit size; a larger one would be cut by the cast and the copy below
  // would overrun the block.
  if (size > UINT32_MAX) return nullptr;
  void* memory = nullptr;
  if (DosAllocSharedMem(&memory, nullptr, static_cast<uint32_t>(size),
                        PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR)
    return nullptr;
  PID pid = 0;
  TID tid = 0;
  WinQueryWindowProcess(target, &pid, &tid);
  DosGiveSharedMem(memory, pid, PAG_READ | PAG_WRITE);

  auto* block = static_cast<DDESTRUCT*>(memory);
  block->cbData = 0;
  block->fsStatus = status;
  block->usFormat = DDEFMT_TEXT;
  // DDES_PSZITEMNAME finds the name through this offset, so it is set before the copy.
  block->offszItemName = sizeof(DDESTRUCT);
  block->offabData = 0;
  std::memcpy(DDES_PSZITEMNAME(block), item, itemBytes);
  return block;
}

}  // namespace torvisk
