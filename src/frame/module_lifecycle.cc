// Module start and end, once per process: the shared object's constructor
// and destructor.
#include <limits.h>

#include "frame/language_module.h"
#include "frame/module_state.h"
#include "frame/return_valid_always.h"
#include "platform/modules.h"
#include "sem/module_hooks.h"

namespace torvisk {
namespace {

__attribute__((constructor)) void ModuleStart() {
  StartSemaphoreRegistries();
  StartReturnValidAlwaysFlag();
  ModuleState& module = Module();
  module.ownModule = DosOwnModule();
  module.messageModule = module.ownModule;
  char path[PATH_MAX] = "";
  if (DosQueryModuleName(module.ownModule, sizeof path, path) != NO_ERROR) path[0] = '\0';
  module.baseName = ModuleBaseNameOf(path);
  // Without a path the host still names the package by its usual name.
  if (module.baseName.empty()) module.baseName = "torvisk";
}

__attribute__((destructor)) void ModuleEnd() {
  FreeLanguageModule();
  CloseAllMutexes();
  EndReturnValidAlwaysFlag();
  EndSemaphoreRegistries();
}

}  // namespace
}  // namespace torvisk
