// SPDX-License-Identifier: MIT
// The cluster backend: semaphores kept in an etcd cluster, shared by every
// host that names the same cluster. The services (semaphores.cc) come here
// when TORVISK_CLUSTER is set and a canonical name lies under the cluster
// prefix; names are canonical already and arguments checked.
//
// Creates and opens answer as the local backend's, with ERROR_UNEXP_NET_ERR
// (59) when the cluster could not be reached within the bound and
// ERROR_ACCESS_DENIED (5) when it refused the credentials; a 16-bit create
// gives ERROR_DUPLICATE_NAME when the name exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sem/sem_names.h"
#include "platform/sem/sem_objects.h"

namespace torvisk::platform::cluster {

// TORVISK_CLUSTER is set (read once per process).
bool Configured();
// Configured, and the name is under TORVISK_CLUSTER_NAMES.
bool OwnsName(SemKind kind, const std::string& canonical);

// Process exit: calls after the first unanswered one fail at once (see
// ClusterSession::BeginProcessExit), and the session's end.
void BeginProcessExit();
void EndProcess();

uint32_t CreateMutexSem(const std::string& canonical, bool initiallyOwned,
                        std::shared_ptr<MutexSem>* out);
uint32_t OpenMutexSem(const std::string& canonical, std::shared_ptr<MutexSem>* out);

// attributes: DCE_POSTONE and/or DCE_AUTORESET.
uint32_t CreateEventSem(const std::string& canonical, uint32_t attributes, bool posted,
                        std::shared_ptr<EventSem>* out);
uint32_t OpenEventSem(const std::string& canonical, std::shared_ptr<EventSem>* out);

uint32_t CreateSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out);
uint32_t OpenSystemSem16(const std::string& canonical, std::shared_ptr<SystemSem16>* out);

}  // namespace torvisk::platform::cluster
