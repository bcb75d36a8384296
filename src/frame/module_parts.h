// SPDX-License-Identifier: MIT
// Subsystems that need work at module start and end register it here, so
// the frame's start and end need not know them.
//
// Start runs the parts' start in registration order, before the frame's
// own state. End frees the language module, runs every part's close (which
// may still report through the frame), ends the frame's own state, then
// runs every part's end in reverse order.
#pragma once

namespace torvisk {

struct ModulePart {
  void (*start)();
  void (*close)();
  void (*end)();
};

// Called from a constructor of priority kModulePartPriority, which runs
// before every constructor without a priority (module start is one); any
// of the three may be null.
void RegisterModulePart(const ModulePart& part);
constexpr int kModulePartPriority = 200;
// A part whose close changes how the others close registers from a
// constructor of this priority instead: its close runs before theirs.
constexpr int kFirstModulePartPriority = kModulePartPriority - 1;

// Makes module end run from an exit handler registered now, instead of
// from the object's destructor, which the process's exit runs only after
// every exit handler. A part calls it once it has initialised a library
// whose own exit clean-up must not run while the part still uses it (its
// threads, its connections). Module end runs once either way.
void EndModuleBeforeLaterExitHandlers();

}  // namespace torvisk
