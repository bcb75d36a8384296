// SPDX-License-Identifier: MIT
// Closing what the registries still hold: SemMCloseAll and SemECloseAll,
// and module end, which closes every semaphore a script left open.
#include "platform/sem/semaphores.h"
#include "sem/registries.h"

namespace torvisk {

void CloseAllMutexes() {
  const MutexMap* table = MutexTable();
  if (!table) return;
  // A fresh walk after every removal: never advance over a removed node.
  for (auto it = table->begin(); it != table->end(); it = table->begin())
    RemoveMutexNumber(it.key());
}

void CloseAllEvents() {
  const EventMap* table = EventTable();
  if (!table) return;
  for (auto it = table->begin(); it != table->end(); it = table->begin()) {
    uint32_t number = it.key();
    if (it.value() != nullptr) it.value()->close();
    RemoveEventNumber(number);
  }
}

namespace {

void CloseHandles() {
  CloseAllMutexes();
  CloseAllEvents();
}

}  // namespace

void CloseSemaphoreRegistries() { platform::CloseSemaphoresAtExit(CloseHandles); }

}  // namespace torvisk
