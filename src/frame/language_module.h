// SPDX-License-Identifier: MIT
// The catalogue in use: built in, or a language module.
#pragma once

#include <cstdint>
#include <string>

namespace torvisk {

// Selects the catalogue of the named language module, or the built-in one
// for the package's own base name. Returns 0, or the message id to report
// (104) with *systemCode set to the load's result.
uint32_t SetLanguageModule(const std::string& name, uint32_t* systemCode);

// Frees a language module in use (module end).
void FreeLanguageModule();

}  // namespace torvisk
