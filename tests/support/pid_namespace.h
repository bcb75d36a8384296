// SPDX-License-Identifier: MIT
// Children that are pid 1 of a pid namespace of their own, started through
// unshare(1), for tests where pids and thread ids mislead:
//
//   if (!CanMakePidNamespaces()) GTEST_SKIP() << kPidNamespacesNeeded;
//   ChildProcess c = SpawnReginaScriptUnder(OwnPidNamespace(), script, args);
#pragma once

#include <string>
#include <vector>

namespace torvisk::test {

constexpr const char* kPidNamespacesNeeded = "needs root and unshare(1) for pid namespaces";

bool CanMakePidNamespaces();

// The command that runs what follows it as pid 1 of a new pid namespace;
// killing it (the process a test started) takes that pid 1 with it.
std::vector<std::string> OwnPidNamespace();

}  // namespace torvisk::test
