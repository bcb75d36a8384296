// SPDX-License-Identifier: MIT
// A test that runs in a /dev/shm of its own (see private_shm.h), so that
// what it does in the semaphore directory reaches no other test:
//
//   TEST(Damage, X) {
//     if (!InPrivateShm()) return RunInPrivateShm();
//     ...                                  // runs again, inside
//   }
#pragma once

namespace torvisk::test {

// Whether this run of the test binary is the one inside.
bool InPrivateShm();

// Runs the current test again, in this test binary, in a child that enters
// a /dev/shm of its own, and expects it to pass; skips the test, with the
// reason, where none can be had.
void RunInPrivateShm();

}  // namespace torvisk::test
