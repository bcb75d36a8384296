// SPDX-License-Identifier: MIT
// Give-able memory blocks. A block is private to the process that holds it;
// a DDE post carries its bytes to the receiving process, which gets a block
// of its own. Giving records which processes may be sent the block.
#pragma once

#include <cstddef>

#include "platform/dde/pm_types.h"

// Unnamed blocks only: a name is refused with ERROR_INVALID_NAME.
// flags: PAG_COMMIT with PAG_READ and/or PAG_WRITE, optionally OBJ_GIVEABLE.
uint32_t DosAllocSharedMem(void** block, const char* name, uint32_t size, uint32_t flags);
// The block must be give-able (ERROR_ACCESS_DENIED), the process id valid
// (ERROR_INVALID_PROCID), flags PAG_READ and/or PAG_WRITE.
uint32_t DosGiveSharedMem(void* block, PID pid, uint32_t flags);
// Frees a block of this layer; ERROR_INVALID_ADDRESS for any other address.
uint32_t DosFreeMem(void* block);

namespace torvisk::dde {

// Size the block was allocated with; 0 for an address that is no block.
size_t SharedBlockSize(const void* block);
// True when the block was given to the process.
bool SharedBlockGivenTo(const void* block, PID pid);

}  // namespace torvisk::dde
