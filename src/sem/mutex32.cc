// SPDX-License-Identifier: MIT
#include "sem/mutex32.h"

#include "platform/sem/semaphores.h"
#include "sem/create_or_open.h"
#include "sem/name_rules.h"

namespace torvisk {

// Holds one mutex handle, zero while none is open, and keeps claims from nesting. request goes to
// the system only when the caller is not yet the owner, release only when it is, so one release
// ends repeated requests.
Mutex32::~Mutex32() {
  // The qualified call names this class's close, as overrides in derived classes no longer apply
  // during destruction.
  if (isOpen()) Mutex32::close();
}

int32_t Mutex32::createOrOpen(const char* name) {
  if (!FollowsSem32NameRule(name)) return kRefused;
  if (handle_ != 0) return kRefused;
  HMTX handle = 0;
  uint32_t rc = CreateOrOpen(
      [&] { return DosCreateMutexSem(name, &handle, DC_SEM_SHARED, 0); },
      [&] {
        handle = 0;
        return DosOpenMutexSem(name, &handle);
      },
      ERROR_DUPLICATE_NAME);
  if (rc != NO_ERROR) return static_cast<int32_t>(rc);
  handle_ = handle;
  return MutexSemaphore::createOrOpen(name);
}

int32_t Mutex32::createAnonymous() {
  if (handle_ != 0) return kRefused;
  HMTX handle = 0;
  uint32_t rc = DosCreateMutexSem(nullptr, &handle, 0, 0);
  if (rc == NO_ERROR) handle_ = handle;
  // Any earlier name is dropped even when the create failed.
  MutexSemaphore::createAnonymous();
  return static_cast<int32_t>(rc);
}

bool Mutex32::isClaimed() {
  uint32_t callerOwns = 0;
  // A failed query counts as not claimed.
  return DosQueryMutexSemCaller(handle_, &callerOwns) == NO_ERROR && callerOwns != 0;
}

uint32_t Mutex32::request(uint32_t timeoutMs) {
  if (isClaimed()) return NO_ERROR;
  return DosRequestMutexSem(handle_, timeoutMs);
}

bool Mutex32::release() {
  if (!isClaimed()) return true;
  return DosReleaseMutexSem(handle_) == NO_ERROR;
}

bool Mutex32::close() {
  if (!isOpen()) {
    handle_ = 0;
    return true;
  }
  // The caller's own claim is given up first; if either step fails, handle_ stays for another try.
  if (!release()) return false;
  if (DosCloseMutexSem(handle_) != NO_ERROR) return false;
  handle_ = 0;
  return true;
}

}  // namespace torvisk
