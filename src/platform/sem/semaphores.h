// SPDX-License-Identifier: MIT
// Named, system-wide semaphore services: 32-bit mutex and event semaphores
// and the older 16-bit system semaphores. Results are the codes of
// os2_types.h; 0 is success.
#pragma once

#include "platform/os2_types.h"

// The package's own code is built with TORVISK_RESULTS_CHECKED, so that a
// caller dropping a result is a warning; tests and benchmarks may ignore one.
#ifdef TORVISK_RESULTS_CHECKED
#define TORVISK_MUST_USE [[nodiscard]]
#else
#define TORVISK_MUST_USE
#endif

// 32-bit mutex semaphores. A null name with attributes 0 makes an anonymous
// mutex private to the process; a name needs DC_SEM_SHARED.
TORVISK_MUST_USE uint32_t DosCreateMutexSem(const char* name, HMTX* handle, uint32_t attributes,
                           uint32_t initiallyOwned);
TORVISK_MUST_USE uint32_t DosOpenMutexSem(const char* name, HMTX* handle);
TORVISK_MUST_USE uint32_t DosRequestMutexSem(HMTX handle, uint32_t timeoutMs);
TORVISK_MUST_USE uint32_t DosReleaseMutexSem(HMTX handle);
TORVISK_MUST_USE uint32_t DosCloseMutexSem(HMTX handle);
TORVISK_MUST_USE uint32_t DosQueryMutexSem(HMTX handle, PID* ownerPid, TID* ownerTid, uint32_t* requestCount);
// Not one of the original services: whether the calling thread owns the
// mutex, judged by its process's incarnation and thread, never by process
// and thread ids alone (those are reused, and repeat across pid namespaces).
TORVISK_MUST_USE uint32_t DosQueryMutexSemCaller(HMTX handle, uint32_t* callerOwns);
// Nor this one: DosRequestMutexSem unless the calling thread owns the mutex
// (as DosQueryMutexSemCaller judges), which gives 0 at once and leaves the
// request count as it is; one lookup of the handle for both.
TORVISK_MUST_USE uint32_t DosRequestMutexSemUnlessOwned(HMTX handle, uint32_t timeoutMs);
// Not one of the original services either: whether the calling thread owns
// the mutex, and the fencing token of its hold (0 when it does not own
// it), a number that grows with every new owner. With `confirm`, a cluster
// mutex is asked of the cluster, so that a hold lost with the lease, or
// one the cluster does not confirm within the bound, is not owned; without
// it, and for a local mutex always, the process's own record (the lock
// word) answers.
TORVISK_MUST_USE uint32_t DosQueryMutexSemFence(HMTX handle, bool confirm, uint32_t* callerOwns, uint64_t* token);

// 32-bit event semaphores. attributes: DC_SEM_SHARED plus DCE_POSTONE and/or
// DCE_AUTORESET.
TORVISK_MUST_USE uint32_t DosCreateEventSem(const char* name, HEV* handle, uint32_t attributes,
                           uint32_t initiallyPosted);
TORVISK_MUST_USE uint32_t DosOpenEventSem(const char* name, HEV* handle);
TORVISK_MUST_USE uint32_t DosPostEventSem(HEV handle);
TORVISK_MUST_USE uint32_t DosResetEventSem(HEV handle, uint32_t* postCount);
TORVISK_MUST_USE uint32_t DosQueryEventSem(HEV handle, uint32_t* postCount);
TORVISK_MUST_USE uint32_t DosWaitEventSem(HEV handle, uint32_t timeoutMs);
TORVISK_MUST_USE uint32_t DosCloseEventSem(HEV handle);

// 16-bit system semaphores, held by a process rather than a thread.
TORVISK_MUST_USE uint32_t DosCreateSem(uint32_t noExclusive, HSEM* handle, const char* name);
TORVISK_MUST_USE uint32_t DosOpenSem(HSEM* handle, const char* name);
TORVISK_MUST_USE uint32_t DosSemRequest(HSEM handle, int32_t timeoutMs);  // -1: no limit
TORVISK_MUST_USE uint32_t DosSemClear(HSEM handle);
TORVISK_MUST_USE uint32_t DosCloseSem(HSEM handle);
// As DosQueryMutexSemFence, for the calling process.
TORVISK_MUST_USE uint32_t DosQuerySemFence(HSEM handle, bool confirm, uint32_t* callerHolds, uint64_t* token);

namespace torvisk::platform {

// Module end: runs `closeEverything`, which closes every handle a script
// still has open, so each semaphore goes with its last holder rather than
// lingering until somebody's sweep. The closes share holds of the local
// namespace lock, waited for briefly only, so a stuck process never holds
// up an exit; then what marks this process alive is withdrawn.
void CloseSemaphoresAtExit(void (*closeEverything)());

// Module end, before the closes: the cluster is not waited for again once
// it failed to answer, so an exit waits one call bound at most.
void BeginSemaphoresExit();
// Module end, after everything was closed: the backends' own state goes.
void EndSemaphores();

}  // namespace torvisk::platform
