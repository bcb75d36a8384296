// SPDX-License-Identifier: MIT
#include "pid_namespace.h"

#include <unistd.h>

namespace torvisk::test {

// Checks for root and unshare(1), and supplies the launcher words to put before a command.
bool CanMakePidNamespaces() { return geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0; }

// A new pid namespace takes in only the children of unshare, not unshare itself, so --fork is
// needed to get a pid 1.
std::vector<std::string> OwnPidNamespace() { return {"unshare", "--pid", "--fork", "--kill-child"}; }

}  // namespace torvisk::test
