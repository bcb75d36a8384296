// SPDX-License-Identifier: MIT
// The forms of semaphore names: "\SEM32\..." for 32-bit mutex and event
// semaphores, "\SEM\..." for 16-bit ones, with "/" allowed in place of "\"
// as long as one name uses one separator only.
#pragma once

namespace torvisk {

bool FollowsSem32NameRule(const char* name);
bool FollowsSem16NameRule(const char* name);

}  // namespace torvisk
