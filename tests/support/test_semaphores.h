// SPDX-License-Identifier: MIT
// Semaphore names of a test's own, and what a test does to a child's event.
#pragma once

#include <string>

namespace torvisk::test {

// prefix, this process's pid and a number new at every call: no other
// test process and no earlier call of this one has it.
std::string UniqueTag(const std::string& prefix);

// Opens the named 32-bit event, posts it and closes it again, each
// expected to succeed.
void PostEventNamed(const std::string& name);

}  // namespace torvisk::test
