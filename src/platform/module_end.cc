// SPDX-License-Identifier: MIT
#include "platform/module_end.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

namespace torvisk::platform {
namespace {

std::atomic<void (*)()> g_end{nullptr};

void RunModuleEnd() {
  if (void (*end)() = g_end.load()) end();
}

}  // namespace

void SetModuleEndRoutine(void (*end)()) { g_end.store(end); }

void EndModuleBeforeLaterExitHandlers() {
  // Exit handlers run in the reverse order of their registration, all of
  // them before the destructors of loaded objects: registered now, module
  // end comes before the exit clean-ups of libraries initialised until
  // now (OpenSSL's, say, while a thread of ours may still be inside
  // libcurl). Registered from this object, the handler also runs when the
  // object is unloaded before the exit.
  static std::once_flag once;
  std::call_once(once, [] { atexit(RunModuleEnd); });
}

}  // namespace torvisk::platform
