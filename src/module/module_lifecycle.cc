// SPDX-License-Identifier: MIT
// Module start and end, once per process: the shared object's only
// constructor and destructor (or, for end, an exit handler the platform
// asked for: platform/module_end.h). The parts of the package that need
// work then are listed here, in the order they run.
#include <limits.h>

#include <atomic>

#include "frame/language_module.h"
#include "frame/module_state.h"
#include "frame/return_valid_always.h"
#include "platform/module_end.h"
#include "platform/modules/modules.h"
#include "platform/sem/semaphores.h"
#include "sem/registries.h"

namespace torvisk {
namespace {

struct ModulePart {
  void (*start)();
  void (*close)();  // may still report through the frame
  void (*end)();
};

// Start runs the starts in this order, before the frame's own state. End
// frees the language module, runs the closes in this order, ends the
// frame's own state, then runs the ends in the reverse order.
constexpr ModulePart kModuleParts[] = {
    // First: the registries' closes release cluster mutexes, and with the
    // cluster gone they must not each wait out a call bound. The backends'
    // state goes last of all.
    {nullptr, platform::BeginSemaphoresExit, platform::EndSemaphores},
    // Every semaphore a script left open is closed before the registries go.
    {StartSemaphoreRegistries, CloseSemaphoreRegistries, EndSemaphoreRegistries},
};

void ModuleEnd();

__attribute__((constructor)) void ModuleStart() {
  platform::SetModuleEndRoutine(ModuleEnd);
  for (const ModulePart& part : kModuleParts)
    if (part.start) part.start();
  StartReturnValidAlwaysFlag();
  ModuleState& module = Module();
  module.ownModule = DosOwnModule();
  module.messageModule = module.ownModule;
  char path[PATH_MAX] = "";
  if (DosQueryModuleName(module.ownModule, sizeof path, path) != NO_ERROR) path[0] = '\0';
  module.baseName = ModuleBaseNameOf(path);
  // The package runs as lib<name>-core.so behind lib<name>.so, the module
  // scripts name (loader/module_loader.cc): its name is <name>.
  constexpr char kCore[] = "-core";
  const size_t coreLength = sizeof kCore - 1;
  if (module.baseName.size() > coreLength &&
      module.baseName.compare(module.baseName.size() - coreLength, coreLength, kCore) == 0)
    module.baseName.resize(module.baseName.size() - coreLength);
  // Without a path the host still names the package by its usual name.
  if (module.baseName.empty()) module.baseName = "torvisk";
}

// Set by the first of the two ways module end runs (exit handler,
// destructor); the other then does nothing.
std::atomic<bool> g_ended{false};

void ModuleEnd() {
  if (g_ended.exchange(true)) return;
  FreeLanguageModule();
  for (const ModulePart& part : kModuleParts)
    if (part.close) part.close();
  EndReturnValidAlwaysFlag();
  for (size_t i = sizeof kModuleParts / sizeof kModuleParts[0]; i-- > 0;)
    if (kModuleParts[i].end) kModuleParts[i].end();
}

__attribute__((destructor)) void ModuleEndAtUnload() { ModuleEnd(); }

}  // namespace
}  // namespace torvisk
