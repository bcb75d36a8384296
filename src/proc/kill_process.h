// SPDX-License-Identifier: MIT
// What KillProcess reads in its arguments and in the members of stems.
#pragma once

#include <string_view>

namespace torvisk {

enum class KillArgumentKind {
  kNothing,            // empty: names no process
  kProcessId,          // digits only: the id of a process
  kStem,               // ends in a period (and begins with no digit): taken as it is
  kStemWithoutPeriod,  // anything else: a stem whose count and members are checked first
};

KillArgumentKind KindOfKillArgument(std::string_view argument);

// A stem member's value names a process only when it is a whole decimal
// number, digits only: "301x" and " 12" name none.
bool NamesProcess(std::string_view value);

}  // namespace torvisk
