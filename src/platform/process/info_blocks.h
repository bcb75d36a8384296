// SPDX-License-Identifier: MIT
// Process and thread information blocks of the calling thread.
#pragma once

#include "platform/os2_types.h"

struct TIB2 {
  TID tib2_ultid;      // the calling thread's id (gettid)
  uint32_t tib2_ulpri; // current priority: class in bits 8-15, level in bits 0-7
};

struct TIB {
  TIB2* tib_ptib2;
};

struct PIB {
  PID pib_ulpid;       // process id
  PID pib_ulppid;      // parent process id
  uint32_t pib_ultype; // process type; 3 while a desktop message exchange runs
};

// Either pointer may be null. The blocks belong to the calling thread
// (the TIB) and the process (the PIB); they stay valid for the thread's life.
// The priority in the TIB is read afresh on every call.
uint32_t DosGetInfoBlocks(TIB** tib, PIB** pib);
