// SPDX-License-Identifier: MIT
// The front of the cluster backend: which names it owns, and the cluster
// versions of the Dos*Sem services. The local services forward here only
// when TORVISK_CLUSTER is set and the canonical name lies under the
// cluster prefix (create and open), or when a handle is not theirs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/sem_names.h"

namespace torvisk::platform {

// TORVISK_CLUSTER is set (read once per process).
bool ClusterConfigured();
// Configured, and the name is under TORVISK_CLUSTER_NAMES.
bool ClusterOwnsName(SemKind kind, const std::string& canonical);

// Creates and opens answer as the local services do, with
// ERROR_UNEXP_NET_ERR (59) when the cluster could not be reached within
// the bound and ERROR_ACCESS_DENIED (5) when it refused the credentials.
// Handle calls give ERROR_INVALID_HANDLE for a handle that is not a
// cluster one.
uint32_t ClusterCreateMutexSem(const std::string& canonical, HMTX* handle, bool initiallyOwned);
uint32_t ClusterOpenMutexSem(const std::string& canonical, HMTX* handle);
uint32_t ClusterRequestMutexSem(HMTX handle, uint32_t timeoutMs);
uint32_t ClusterReleaseMutexSem(HMTX handle);
uint32_t ClusterCloseMutexSem(HMTX handle);
uint32_t ClusterQueryMutexSem(HMTX handle, PID* ownerPid, TID* ownerTid, uint32_t* requestCount);
// Answered from this process's own record: no cluster call.
uint32_t ClusterQueryMutexSemCaller(HMTX handle, uint32_t* callerOwns);
// With `confirm` the cluster is asked; otherwise the process's record.
uint32_t ClusterQueryMutexSemFence(HMTX handle, bool confirm, uint32_t* callerOwns, uint64_t* token);

uint32_t ClusterCreateEventSem(const std::string& canonical, HEV* handle, uint32_t attributes,
                               bool posted);
uint32_t ClusterOpenEventSem(const std::string& canonical, HEV* handle);
uint32_t ClusterPostEventSem(HEV handle);
uint32_t ClusterResetEventSem(HEV handle, uint32_t* postCount);
uint32_t ClusterQueryEventSem(HEV handle, uint32_t* postCount);
uint32_t ClusterWaitEventSem(HEV handle, uint32_t timeoutMs);
uint32_t ClusterCloseEventSem(HEV handle);

uint32_t ClusterCreateSem(const std::string& canonical, HSEM* handle);  // 183 when it exists
uint32_t ClusterOpenSem(const std::string& canonical, HSEM* handle);
uint32_t ClusterSemRequest(HSEM handle, int32_t timeoutMs);
uint32_t ClusterSemClear(HSEM handle);
uint32_t ClusterCloseSem(HSEM handle);
uint32_t ClusterQuerySemFence(HSEM handle, bool confirm, uint32_t* callerHolds, uint64_t* token);

}  // namespace torvisk::platform
