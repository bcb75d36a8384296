// SPDX-License-Identifier: MIT
// Reading a file of /proc about a process that may end meanwhile.
#pragma once

#include <string>

namespace torvisk::test {

// The file's text, or what of it could be read: "" when the process has
// gone (a read then fails with ESRCH, which a std::ifstream read through
// istreambuf_iterator turns into an exception).
std::string ReadProcText(const std::string& path);

}  // namespace torvisk::test
