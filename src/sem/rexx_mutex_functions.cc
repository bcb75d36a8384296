// SPDX-License-Identifier: MIT
// The REXX functions on mutex semaphores: create or open, claim, release,
// close, close all.
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "platform/sem/semaphores.h"
#include "platform/sem/sem_call_bound.h"
#include "sem/registries.h"
#include "sem/wait_arguments.h"

namespace torvisk {
namespace {

struct CreateMessages {
  uint32_t argumentCount;
  uint32_t nameRefused;
  uint32_t createFailed;
};

using platform::SemKind;

SemKind KindForName(const std::string& name) {
  return EqualsIgnoringCase(std::string_view(name).substr(0, 7), "\\SEM32\\") ? SemKind::kMutex
                                                                               : SemKind::kSystem16;
}

// Registers a new object, then creates or opens its semaphore; a failure
// takes the entry out again, its number spent.
uint32_t CreateMutex(const char* function, const Args& args, PRXSTRING result,
                     const SemKind* fixedKind, const CreateMessages& messages) {
  if (args.count() != 1) return ReportError(result, messages.argumentCount, {function});
  std::string semName = args.text(0);
  SemKind kind = fixedKind ? *fixedKind : KindForName(semName);
  uint32_t number = 0;
  ScriptMutex* mutex = RegisterMutex(kind, result, &number);
  if (mutex == nullptr) return ReportError(result, messages.createFailed, {}, ERROR_NOT_ENOUGH_MEMORY);
  // A name holding a NUL byte is refused like any other bad name: its C
  // string would name another semaphore.
  CreateResult rc =
      semName.size() != args.length(0) ? kRefused : mutex->createOrOpen(semName.c_str());
  if (rc.ok()) return 0;
  RemoveMutexNumber(number);
  if (rc.refused()) return ReportError(result, messages.nameRefused, {});
  return ReportError(result, messages.createFailed, {}, rc.code());
}

}  // namespace
}  // namespace torvisk

TORVISK_FUNCTION(SEMMCREATE, SemMCreate) {
  return torvisk::CreateMutex(name, args, result, nullptr, {180, 182, 184});
}

TORVISK_FUNCTION(SEMMCREATE32, SemMCreate32) {
  const torvisk::platform::SemKind kind = torvisk::platform::SemKind::kMutex;
  return torvisk::CreateMutex(name, args, result, &kind, {110, 112, 114});
}

TORVISK_FUNCTION(SEMMCREATE16, SemMCreate16) {
  const torvisk::platform::SemKind kind = torvisk::platform::SemKind::kSystem16;
  return torvisk::CreateMutex(name, args, result, &kind, {120, 122, 124});
}

TORVISK_FUNCTION(SEMMCLAIM, SemMClaim) {
  using namespace torvisk;
  SetReturnString(result, "CLAIMED");
  if (args.count() < 1 || args.count() > 3) return ReportError(result, 160, {name});
  // The handle is looked up with its whole text: a NUL byte and what
  // follows it are trailing characters, which make a bad handle.
  ScriptMutex* mutex = LookupMutex(args.view(0));
  if (mutex == nullptr) return ReportError(result, 10, {name, args.text(0).c_str()});
  bool unbounded = !args.given(1);
  uint32_t timeout = unbounded ? SEM_INDEFINITE_WAIT : ReadTimeoutArgument(args.text(1));
  // The claim as a whole, its first try included, keeps to its timeout;
  // a try alone (timeout 0) to the call's bound.
  if (timeout > 0) platform::SemCallLimitWait(timeout);
  // A short first try, so the waiting text appears only when someone else
  // holds the semaphore.
  uint32_t rc = mutex->request(1);
  // A claim without limit waits on when the try found a cluster out of
  // reach: it rides the outage out.
  if (rc == ERROR_TIMEOUT || (unbounded && rc == ERROR_UNEXP_NET_ERR)) {
    if (args.count() == 3 && args.given(2)) ShowWaitingText(args.text(2));
    if (!unbounded) {
      if (timeout > 0) rc = mutex->request(timeout - 1);
    } else {
      rc = mutex->request(SEM_INDEFINITE_WAIT);
    }
  }
  // A semaphore whose holder died is ours now: the claim succeeded.
  if (rc != NO_ERROR && rc != ERROR_SEM_OWNER_DIED) SetReturnString(result, "TIMEOUT");
  return 0;
}

TORVISK_FUNCTION(SEMMRELEASE, SemMRelease) {
  using namespace torvisk;
  SetReturnString(result, "");
  if (args.count() != 1) return ReportError(result, 170, {name});
  ScriptMutex* mutex = LookupMutex(args.view(0));
  if (mutex == nullptr) return ReportError(result, 10, {name, args.text(0).c_str()});
  // Not owning it is no error; any other failure is the script's to know:
  // a hold lost before the release (its critical section was not
  // protected throughout), or a cluster that could not be told (the
  // release then completes in the background or with the lease's end).
  uint32_t rc = NO_ERROR;
  mutex->release(&rc);
  if (rc != NO_ERROR && rc != ERROR_NOT_OWNER) return ReportError(result, 170, {name}, rc);
  return 0;
}

TORVISK_FUNCTION(SEMMCLOSE, SemMClose) {
  using namespace torvisk;
  if (args.count() != 1) return ReportError(result, 130, {name});
  std::string handle = args.text(0);
  ScriptMutex* mutex = LookupMutex(args.view(0));
  if (mutex == nullptr) return ReportError(result, 10, {name, handle.c_str()});
  mutex->close();
  RemoveMutex(args.view(0));
  return SetReturnString(result, "0");
}

TORVISK_FUNCTION(SEMMCLOSEALL, SemMCloseAll) {
  using namespace torvisk;
  if (args.count() != 0) return ReportError(result, 12, {name});
  CloseAllMutexes();
  return SetReturnString(result, "0");
}
