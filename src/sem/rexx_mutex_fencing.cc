// SPDX-License-Identifier: MIT
// SemMOwned and SemMFenceToken: what a holder checks before it commits
// work done under a mutex. Not registered by SemLoad; scripts register
// them by hand with RxFuncAdd.
//
// A cluster hold lasts only as long as the process's lease: a holder that
// stalls past it (stopped, swapped out, cut off) may find, once resumed,
// that somebody else has held the mutex since. SemMOwned asks the cluster
// just before the commit; the fencing token lets the store itself refuse
// a write that carries a smaller token than one it has seen.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "sem/registries.h"

namespace torvisk {
namespace {

constexpr uint32_t kMsgOwnedUsage = 370;
constexpr uint32_t kMsgFenceTokenUsage = 380;

ScriptMutex* MutexArgument(const char* function, const Args& args, uint32_t usage,
                              PRXSTRING result, uint32_t* rc) {
  *rc = 0;
  if (args.count() != 1) {
    *rc = ReportError(result, usage, {function});
    return nullptr;
  }
  ScriptMutex* mutex = LookupMutex(args.view(0));
  if (mutex == nullptr) {
    std::string handle = args.text(0);
    *rc = ReportError(result, 10, {function, handle.c_str()});
  }
  return mutex;
}

}  // namespace
}  // namespace torvisk

// "1" while the calling thread (a 16-bit semaphore: process) holds the
// mutex, confirmed by the cluster for a cluster semaphore; "0" otherwise,
// also when the cluster cannot confirm it within the bound.
TORVISK_FUNCTION(SEMMOWNED, SemMOwned) {
  using namespace torvisk;
  uint32_t rc = 0;
  ScriptMutex* mutex = MutexArgument(name, args, kMsgOwnedUsage, result, &rc);
  if (mutex == nullptr) return rc;
  return SetReturnString(result, mutex->fenceToken(true) != 0 ? "1" : "0");
}

// The hold's fencing token in decimal, larger for every new owner: for a
// cluster semaphore the etcd revision at which the holder key came to name
// this hold, for a local one the count of owners it has had. Empty when
// the caller does not hold it.
TORVISK_FUNCTION(SEMMFENCETOKEN, SemMFenceToken) {
  using namespace torvisk;
  uint32_t rc = 0;
  ScriptMutex* mutex = MutexArgument(name, args, kMsgFenceTokenUsage, result, &rc);
  if (mutex == nullptr) return rc;
  uint64_t token = mutex->fenceToken(false);
  return SetReturnString(result, token != 0 ? std::to_string(token) : std::string());
}
