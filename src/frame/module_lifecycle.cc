// SPDX-License-Identifier: MIT
// Module start and end, once per process: the shared object's constructor
// and destructor.
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "frame/language_module.h"
#include "frame/module_parts.h"
#include "frame/module_state.h"
#include "frame/return_valid_always.h"
#include "platform/modules/modules.h"

namespace torvisk {
namespace {

// Filled by constructors before module start; plain data, so it needs no
// construction of its own.
constexpr int kMaxModuleParts = 8;
ModulePart g_parts[kMaxModuleParts];
int g_partCount = 0;

__attribute__((constructor)) void ModuleStart() {
  for (int i = 0; i < g_partCount; ++i)
    if (g_parts[i].start) g_parts[i].start();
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

// Set by the first of the two ways module end runs (exit handler,
// destructor); the other then does nothing.
std::atomic<bool> g_ended{false};

void ModuleEnd() {
  if (g_ended.exchange(true)) return;
  FreeLanguageModule();
  for (int i = 0; i < g_partCount; ++i)
    if (g_parts[i].close) g_parts[i].close();
  EndReturnValidAlwaysFlag();
  for (int i = g_partCount - 1; i >= 0; --i)
    if (g_parts[i].end) g_parts[i].end();
}

__attribute__((destructor)) void ModuleEndAtUnload() { ModuleEnd(); }

}  // namespace

void EndModuleBeforeLaterExitHandlers() {
  // Exit handlers run in the reverse order of their registration, all of
  // them before the destructors of loaded objects: registered now, module
  // end comes before the exit clean-ups of libraries initialised until
  // now (OpenSSL's, say, while a thread of ours may still be inside
  // libcurl). Registered from this object, the handler also runs when the
  // object is unloaded before the exit.
  static std::once_flag once;
  std::call_once(once, [] { atexit(ModuleEnd); });
}

void RegisterModulePart(const ModulePart& part) {
  if (g_partCount < kMaxModuleParts) g_parts[g_partCount++] = part;
}

}  // namespace torvisk
