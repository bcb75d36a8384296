// SPDX-License-Identifier: MIT
// Names of the soak's semaphores, unique to this run, and what is left of
// them in the per-user semaphore directory.
#pragma once

#include <string>
#include <vector>

namespace torvisk::soak {

enum class NameKind { kMutex32, kMutex16, kEvent };

struct SemName {
  NameKind kind;
  std::string text;  // as the scripts pass it
};

// The run's tag, in every name: the outer driver's pid, so runs at the
// same time (and a driver that is pid 1 of its own namespace) never meet.
void SetNameTag(const std::string& tag);
const std::string& NameTag();
// "\SEM32\TVSOAK<tag>_<what>" or "\SEM\TVSOAK<tag>_<what>".
SemName MakeSemName(NameKind kind, const std::string& what);
// What is left of these names: entries of the per-user directory that
// carry one of their hashes (whatever their prefix or suffix), any of
// them that still exists, and the namespace's own leftovers below.
std::vector<std::string> Leftovers(const std::vector<SemName>& names);
// What the user's chunk files hold that nobody can use once the bound of
// the sweep has passed: slots of processes gone, chunk files with no
// semaphore. (Part of Leftovers.)
std::vector<std::string> NamespaceLeftovers();
std::string SemDirectory();

}  // namespace torvisk::soak
