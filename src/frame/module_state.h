// SPDX-License-Identifier: MIT
// What the module records about itself at start, per process.
#pragma once

#include <shared_mutex>
#include <string>

#include "platform/os2_types.h"

namespace torvisk {

struct ModuleState {
  HMODULE ownModule = 0;
  // The module whose string bundles are the catalogue in use.
  HMODULE messageModule = 0;
  // The module's file name without directory, "lib" prefix and ".so".
  std::string baseName;
  // The language module last selected, as the script wrote it; empty for
  // the built-in catalogue.
  std::string languageModuleName;
  // Held shared while a message is read, exclusively while the catalogue
  // in use changes, so a report never reads a module being freed.
  std::shared_mutex catalogueLock;
};

ModuleState& Module();

// The base name of a module path: /x/libtorvisk.so gives torvisk.
std::string ModuleBaseNameOf(const std::string& path);

}  // namespace torvisk
