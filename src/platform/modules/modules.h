// SPDX-License-Identifier: MIT
// Module, resource and message services.
#pragma once

#include <cstddef>

#include "platform/os2_types.h"

constexpr uint32_t RT_STRING = 5;

// The package module itself.
HMODULE DosOwnModule();

// Opens lib<name>.so, first beside the package module, then through the
// dynamic loader's search. A name holding '/' or '\' is refused with 2.
uint32_t DosLoadModule(const char* name, HMODULE* module);
uint32_t DosFreeModule(HMODULE module);
// The full path of a module's file (only the package module is asked).
uint32_t DosQueryModuleName(HMODULE module, uint32_t size, char* buffer);

// Finds a resource of a module. The bytes stay valid until DosFreeResource
// and while the module stays loaded.
uint32_t DosGetResource(HMODULE module, uint32_t type, uint32_t id, const void** bytes,
                        uint32_t* size = nullptr);
uint32_t DosFreeResource(const void* bytes);

// Replaces %1..%9 of the template with the inserts, in order. A marker with
// no insert stays as written. The result is not NUL-terminated; *length is
// its size. 316 when it does not fit, 320 for more than 9 inserts.
uint32_t DosInsertMessage(const char* const* inserts, uint32_t count, const char* templ,
                          uint32_t templLength, char* buffer, uint32_t bufferSize,
                          uint32_t* length);
