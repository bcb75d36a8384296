// SPDX-License-Identifier: MIT
#include "frame/module_state.h"

namespace torvisk {

// Keeps the single ModuleState of the process, built on the first call, and derives from a module
// path the base name stored there.
ModuleState& Module() {
  // Never destroyed: module end runs after the process's static destructors.
  static auto* state = new ModuleState;
  return *state;
}

std::string ModuleBaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string suffix = ".so";
  // A versioned name such as libtorvisk.so.2 does not end in ".so"; it is cut at ".so." and still
  // gives torvisk.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  else if (size_t dot = name.find(".so."); dot != std::string::npos)
    name.resize(dot);
  if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace torvisk
