// A read-only view of the user's cluster semaphores, in the inspector's
// terms (one entry per semaphore, marked as the cluster's).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sem/local/sem_inspect.h"

namespace torvisk::platform {

// Appends the user's cluster semaphores, by kind then name. 0, or the
// cluster's failure (ERROR_UNEXP_NET_ERR, ERROR_ACCESS_DENIED); nothing
// when TORVISK_CLUSTER is not set.
uint32_t InspectClusterSemaphores(std::vector<SemInspection>* out);

}  // namespace torvisk::platform
