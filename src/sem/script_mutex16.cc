// SPDX-License-Identifier: MIT
#include "sem/script_mutex16.h"

#include "platform/sem/semaphores.h"
#include "sem/create_or_open.h"
#include "sem/name_rules.h"

namespace torvisk {

ScriptMutex16::~ScriptMutex16() {
  if (isOpen()) ScriptMutex16::close();
}

CreateResult ScriptMutex16::createOrOpen(const char* name) {
  if (!FollowsSem16NameRule(name)) return kRefused;
  if (handle_ != 0) return kRefused;
  HSEM handle = 0;
  uint32_t rc = CreateOrOpen(
      [&] { return DosCreateSem(CSEM_PUBLIC, &handle, name); },
      [&] {
        handle = 0;
        return DosOpenSem(&handle, name);
      },
      ERROR_ALREADY_EXISTS);
  if (rc != NO_ERROR) return rc;
  handle_ = handle;
  return ScriptMutex::createOrOpen(name);
}

uint32_t ScriptMutex16::request(uint32_t timeoutMs) {
  // Asked of the service even when this object claimed it: the service
  // answers at once for a holding process, and knows when the hold was
  // lost (a cluster lease that ran out).
  // The 16-bit service takes signed milliseconds: 0xFFFFFFFF is its -1.
  uint32_t rc = DosSemRequest(handle_, static_cast<int32_t>(timeoutMs));
  claimed_ = rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED;
  return rc;
}

bool ScriptMutex16::release(uint32_t* systemResult) {
  uint32_t rc = claimed_ ? DosSemClear(handle_) : ERROR_NOT_OWNER;
  if (systemResult) *systemResult = rc;
  // A hold lost with a cluster lease, or one whose release the cluster is
  // told of later, is not this object's any more either.
  if (rc == NO_ERROR || rc == ERROR_NOT_OWNER || rc == ERROR_SEM_OWNER_DIED ||
      rc == ERROR_UNEXP_NET_ERR)
    claimed_ = false;
  return rc == NO_ERROR || rc == ERROR_NOT_OWNER;
}

uint64_t ScriptMutex16::fenceToken(bool confirm) {
  uint64_t token = 0;
  if (!claimed_ || DosQuerySemFence(handle_, confirm, nullptr, &token) != NO_ERROR) return 0;
  return token;
}

bool ScriptMutex16::close() {
  if (!isOpen()) {
    handle_ = 0;
    return true;
  }
  if (!release() && claimed_) return false;
  if (DosCloseSem(handle_) != NO_ERROR) return false;
  handle_ = 0;
  return true;
}

}  // namespace torvisk
