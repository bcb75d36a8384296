// SPDX-License-Identifier: MIT
// A read-only view of the user's named semaphores, for tools: what exists,
// who holds what, how many processes have each open. Never changes a
// semaphore's state and never waits without bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/sem_report.h"

namespace torvisk::platform {

// A file of the namespace's kinds (a name file, a chunk, a liveness file,
// the lock) that is not a regular file of the user's, private to it: it is
// not read, only named.
struct SemSkipped {
  std::string fileName;
  std::string why;  // e.g. "a FIFO", "a symbolic link", "owned by uid 0"
};

// How long a report waits for the namespace lock: as long as a create or
// open does. Each holder does little, but on a busy machine the lock can
// stay taken by others for seconds on end; only a stopped or stuck holder
// should make a report give up.
constexpr uint64_t kSemReportLockMs = local::internal::kSemNamespaceLockMs;

// Every named semaphore of the user, by kind then name, each read under
// the lock, taken for a few at a time: one made or removed during the
// walk may or may not be in it. 0, or
// ERROR_ACCESS_DENIED for an unfit directory, ERROR_TIMEOUT when the lock
// could not be had in time.
// Files it did not read go to *skipped when given.
uint32_t ReportSemaphores(std::vector<SemReport>* out, std::vector<SemSkipped>* skipped = nullptr);
// Every kind's semaphore of that name (a \SEM32\ name may be a mutex and
// an event), mutex first: 0 with *out empty when none exists,
// ERROR_INVALID_NAME for a name no kind accepts.
uint32_t ReportSemaphoresNamed(const std::string& name, std::vector<SemReport>* out,
                               std::vector<SemSkipped>* skipped = nullptr);
// How the user's chunk files are used: the files, the slots given to a
// name, and of those the ones nobody holds any more (left by processes
// gone, waiting for the sweep).
struct SemUsage {
  uint32_t chunkFiles = 0;
  uint32_t damagedChunks = 0;
  uint32_t emptyChunks = 0;  // intact, no slot used: should have gone
  uint32_t usedSlots = 0;
  uint32_t staleSlots = 0;
};
// Looks at every chunk file, one per lock, changing nothing. For tools
// and tests: its work grows with the chunks, the lock's does not.
uint32_t ReportSemUsage(SemUsage* out);

// Removes what no process holds (name files, their slots, the files of
// processes gone), naming what it removed; files it did not touch go to
// *skipped when given. Each is looked at again under the lock before it
// goes; the lock is taken for a few files, or one chunk, at a time. On
// ERROR_TIMEOUT or another failure, *removedNames holds what went before.
uint32_t CleanStaleSemaphores(std::vector<std::string>* removedNames,
                              std::vector<SemSkipped>* skipped = nullptr);

}  // namespace torvisk::platform
