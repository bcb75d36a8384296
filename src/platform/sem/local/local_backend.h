// SPDX-License-Identifier: MIT
// The local backend: semaphores in shared memory of the user's own, on this
// host. The services (semaphores.cc) come here for every name the cluster
// does not own and for anonymous semaphores; names are canonical already
// and arguments checked. Results as the services'; a 16-bit create gives
// ERROR_DUPLICATE_NAME when the name exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sem/sem_objects.h"

namespace torvisk::platform::local {

// A null name makes an anonymous mutex or event, private to the process.
uint32_t CreateMutexSem(const std::string* canonical, bool initiallyOwned,
                        std::shared_ptr<MutexSem>* out);
uint32_t OpenMutexSem(const std::string& canonical, std::shared_ptr<MutexSem>* out);

// attributes: DCE_POSTONE and/or DCE_AUTORESET (DC_SEM_SHARED is ignored).
uint32_t CreateEventSem(const std::string* canonical, uint32_t attributes, bool posted,
                        std::shared_ptr<EventSem>* out);
uint32_t OpenEventSem(const std::string& canonical, std::shared_ptr<EventSem>* out);

uint32_t CreateSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out);
uint32_t OpenSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out);

// See CloseSemaphoresAtExit (semaphores.h).
void CloseAtExit(void (*closeEverything)());

}  // namespace torvisk::platform::local
