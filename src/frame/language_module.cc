// SPDX-License-Identifier: MIT
#include "frame/language_module.h"

#include <mutex>

#include "frame/module_state.h"
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "platform/modules/modules.h"

namespace torvisk {
namespace {

// Switches the source of message texts between the built-in catalogue and a loaded language
// module. The REXX entry checks the name and passes it to SetLanguageModule, which changes the
// module handle and the recorded name under the exclusive catalogue lock; FreeLanguageModule
// undoes the choice at module end. A handle equal to ownModule means that no language module is
// held.
constexpr size_t kMaxModuleName = 8;
constexpr uint32_t kMessageBadName = 100;
constexpr uint32_t kMessageLoadFailed = 104;

// Gives up a language module in use; the caller holds the catalogue lock.
void ReleaseLanguageModuleLocked(ModuleState& module) {
  // The package's own handle must not be freed here. The state is redirected first, so it does not
  // name a freed module.
  if (module.messageModule != module.ownModule) {
    HMODULE old = module.messageModule;
    module.messageModule = module.ownModule;
    DosFreeModule(old);
  }
}

}  // namespace

uint32_t SetLanguageModule(const std::string& name, uint32_t* systemCode) {
  *systemCode = NO_ERROR;
  ModuleState& module = Module();
  // Waits for readers holding the shared lock, so no module is unloaded while a string is being
  // copied from it.
  std::unique_lock<std::shared_mutex> changing(module.catalogueLock);
  if (EqualsIgnoringCase(name, module.languageModuleName)) return 0;
  bool builtIn = EqualsIgnoringCase(name, module.baseName);
  ReleaseLanguageModuleLocked(module);
  if (!builtIn) {
    HMODULE loaded = 0;
    uint32_t rc = DosLoadModule(name.c_str(), &loaded);
    if (rc != NO_ERROR) {
      // The built-in catalogue serves from now on, and the record says so.
      module.languageModuleName.clear();
      *systemCode = rc;
      return kMessageLoadFailed;
    }
    module.messageModule = loaded;
  }
  module.languageModuleName = name;
  return 0;
}

void FreeLanguageModule() {
  ModuleState& module = Module();
  std::unique_lock<std::shared_mutex> changing(module.catalogueLock);
  ReleaseLanguageModuleLocked(module);
  module.languageModuleName.clear();
}

}  // namespace torvisk

TORVISK_FUNCTION(SEMSETLANGUAGEDLL, SemSetLanguageDll) {
  using namespace torvisk;
  std::string moduleName = args.text(0);
  if (args.count() != 1 || args.length(0) > kMaxModuleName || args.holdsNul(0) ||
      moduleName.find('.') != std::string::npos)
    return ReportError(result, kMessageBadName, {name});
  uint32_t systemCode = 0;
  // The lock is already released here, so reporting can read the catalogue.
  if (uint32_t message = SetLanguageModule(moduleName, &systemCode); message != 0)
    return ReportError(result, message, {moduleName.c_str()}, systemCode);
  return SetReturnString(result, "0");
}
