// SPDX-License-Identifier: MIT
// The per-user directory /dev/shm/torvisk-<uid>/ where DDE servers put
// their sockets: the semaphore namespace's directory, under its rules.
#pragma once

#include <cstdint>
#include <string>

namespace torvisk::dde {

// Creates the directory (0700) when missing and checks it: a directory,
// not a link, owned by the caller, closed to group and others. Gives its
// path without a trailing slash; ERROR_ACCESS_DENIED when it is unfit.
uint32_t OpenUserDirectory(std::string* path);

}  // namespace torvisk::dde
