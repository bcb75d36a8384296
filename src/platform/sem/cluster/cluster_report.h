// SPDX-License-Identifier: MIT
// A read-only view of the user's cluster semaphores, in the report's
// terms (one entry per semaphore, marked as the cluster's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sem/sem_report.h"

namespace torvisk::platform {

// Appends the user's cluster semaphores, by kind then name. 0, or the
// cluster's failure (ERROR_UNEXP_NET_ERR, ERROR_ACCESS_DENIED); nothing
// when TORVISK_CLUSTER is not set.
uint32_t ReportClusterSemaphores(std::vector<SemReport>* out);

// Removes the keys of the user's cluster semaphores that nobody has open
// any more (a last opener killed or cut off leaves its holder or state key
// behind), each only while still nobody has it open. *removedNames gets
// their canonical names. 0, or the cluster's failure.
uint32_t CleanClusterSemaphores(std::vector<std::string>* removedNames);

}  // namespace torvisk::platform
