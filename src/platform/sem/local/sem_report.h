// SPDX-License-Identifier: MIT
// A read-only view of the user's named semaphores, for tools: what exists,
// who holds what, how many processes have each open. Never changes a
// semaphore's state and never waits without bound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sem/sem_report.h"

namespace torvisk::platform {

// How long a report waits for the namespace lock.
constexpr uint64_t kSemReportLockMs = 2000;

// Every named semaphore of the user, by kind then name. 0, or
// ERROR_ACCESS_DENIED for an unfit directory, ERROR_TIMEOUT when the lock
// could not be had in time.
uint32_t ReportSemaphores(std::vector<SemReport>* out);
// One, by name in either spelling; ERROR_SEM_NOT_FOUND when it does not
// exist, ERROR_INVALID_NAME for a name no kind accepts.
uint32_t ReportSemaphore(SemKind kind, const std::string& name, SemReport* out);
// Every kind's semaphore of that name (a \SEM32\ name may be a mutex and
// an event), mutex first: 0 with *out empty when none exists,
// ERROR_INVALID_NAME for a name no kind accepts.
uint32_t ReportSemaphoresNamed(const std::string& name, std::vector<SemReport>* out);
// Removes what no process holds (name files, their slots, the files of
// processes gone), naming what it removed.
uint32_t CleanStaleSemaphores(std::vector<std::string>* removedNames);

}  // namespace torvisk::platform
