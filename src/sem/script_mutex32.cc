// SPDX-License-Identifier: MIT
#include "sem/script_mutex32.h"

#include "platform/sem/semaphores.h"
#include "sem/create_or_open.h"
#include "sem/name_rules.h"

namespace torvisk {

ScriptMutex32::~ScriptMutex32() {
  if (isOpen()) ScriptMutex32::close();
}

CreateResult ScriptMutex32::createOrOpen(const char* name) {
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
  if (rc != NO_ERROR) return rc;
  handle_ = handle;
  return ScriptMutex::createOrOpen(name);
}

bool ScriptMutex32::isClaimed() {
  uint32_t callerOwns = 0;
  return DosQueryMutexSemCaller(handle_, &callerOwns) == NO_ERROR && callerOwns != 0;
}

uint32_t ScriptMutex32::request(uint32_t timeoutMs) {
  return DosRequestMutexSemUnlessOwned(handle_, timeoutMs);
}

bool ScriptMutex32::release(uint32_t* systemResult) {
  // Asked of the service whether or not this thread seems to own it: the
  // service knows when a hold was lost (a cluster lease that ran out) or
  // the semaphore is damaged, and says ERROR_NOT_OWNER otherwise.
  uint32_t rc = DosReleaseMutexSem(handle_);
  if (systemResult) *systemResult = rc;
  return rc == NO_ERROR || rc == ERROR_NOT_OWNER;
}

uint64_t ScriptMutex32::fenceToken(bool confirm) {
  uint64_t token = 0;
  if (DosQueryMutexSemFence(handle_, confirm, nullptr, &token) != NO_ERROR) return 0;
  return token;
}

bool ScriptMutex32::close() {
  if (!isOpen()) {
    handle_ = 0;
    return true;
  }
  // A release that failed leaves nothing held that the close could free
  // (a lost hold, or one the cluster is told of later); the close itself
  // refuses a semaphore the thread still owns.
  release();
  if (DosCloseMutexSem(handle_) != NO_ERROR) return false;
  handle_ = 0;
  return true;
}

}  // namespace torvisk
