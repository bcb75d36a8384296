// SPDX-License-Identifier: MIT
// A /dev/shm of this process's own: a new mount namespace with a fresh
// tmpfs there, so what a test does in the semaphore directory (stopping a
// lock holder, shrinking files, filling it) reaches no other process.
#pragma once

#include <string>

namespace torvisk::test {

// Moves this process into it. False, with the reason, where that cannot
// be had: without root, without mount namespaces, or where no mount
// above /dev/shm can be kept from passing the tmpfs on to the rest of the
// machine.
bool EnterPrivateShm(std::string* why);

}  // namespace torvisk::test
