// SPDX-License-Identifier: MIT
// When module end runs. It runs once, from the shared object's destructor
// (module/module_lifecycle.cc), unless some part of the platform asks for
// it earlier: a part that has initialised a library whose own exit
// clean-up must not run while the part still uses it (its threads, its
// connections) has module end run from an exit handler registered then.
#pragma once

namespace torvisk::platform {

// Module start names the routine; it must run once however often called.
void SetModuleEndRoutine(void (*end)());

// Makes module end run from an exit handler registered now, instead of
// from the object's destructor, which the process's exit runs only after
// every exit handler. Module end runs once either way.
void EndModuleBeforeLaterExitHandlers();

}  // namespace torvisk::platform
