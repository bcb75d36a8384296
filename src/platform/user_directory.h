// SPDX-License-Identifier: MIT
// The per-user directory /dev/shm/torvisk-<uid>/ that holds everything the
// package shares between the user's processes: the named semaphores'
// files and the DDE servers' sockets. One set of checks for all of it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace torvisk::platform {

// Opens the namespace directory, creating it 0700 when missing. Refuses
// with ERROR_ACCESS_DENIED a link, a non-directory, another user's
// directory or one open to group or others.
uint32_t OpenSemDirectory(UniqueFd* directory);

// Checks an open file of the namespace: a regular file of the calling user,
// with no access for group or others and no other link (nothing is ever
// written through a link to a file elsewhere). ERROR_ACCESS_DENIED
// otherwise. When st is given, it receives the file's status as checked,
// so the caller needs no second fstat.
uint32_t CheckSemFile(int fd, struct stat* st = nullptr);
// The same test on a status already read.
bool IsFitSemFile(const struct stat& st);

// Owned by the calling user, with no access for group or others.
bool IsPrivateToUs(const struct stat& st);

// What is wrong with a directory the checks refuse, in words a user can
// act on (another user's directory put there before the user's first
// semaphore, which nobody but root can remove from the sticky /dev/shm; a
// link; one open to others): "" when the path is missing or fit to use;
// else the path and what is wrong, its owner named, e.g.
// "/dev/shm/torvisk-1000 is owned by uid 65534 (nobody), not by uid 1000".
std::string DescribeUnfitSemDirectory(const std::string& path);
// Says once per process, on standard error, why the directory was refused
// and how it is removed. A program that says so itself turns it off.
void NoteUnfitSemDirectoryOnce(const std::string& path);
void SilenceUnfitSemDirectoryNote();

// Tests only: use `path` as the namespace directory (empty: the default).
void SetSemDirectoryForTesting(const std::string& path);
// The directory currently in use.
std::string SemDirectoryPath();

}  // namespace torvisk::platform
