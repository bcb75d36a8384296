// SPDX-License-Identifier: MIT
#include "sem/script_mutex.h"

namespace torvisk {

// Stores a copy of the name; null empties it, since std::string cannot take null.
CreateResult ScriptMutex::createOrOpen(const char* name) {
  if (name == nullptr)
    name_.reset();
  else
    name_ = name;
  return 0;
}

}  // namespace torvisk
