// SPDX-License-Identifier: MIT
// Defines an exported REXX external function.
//
//   TORVISK_FUNCTION(SEMVERSION, SemVersion) {
//     return SetReturnString(result, "...");
//   }
//
// The body sees `name` (the function name as the host passed it, insert %1
// of messages), `args` (torvisk::Args) and `result` (the return string).
// The upper-case name is the exported entry; the mixed-case name is an
// alias of the same code, for Regina's case-sensitive entry lookup. No
// exception leaves the module: one that escapes a body ends the call as an
// incorrect call with an empty value.
#pragma once

#include <cstdint>

#include "frame/args.h"
#include "frame/rexx_host.h"

namespace torvisk {

using FunctionBody = uint32_t (*)(const char* name, const Args& args, PRXSTRING result);

// Runs a body, turning anything thrown into completion code 40.
ULONG RunFunctionBody(FunctionBody body, PCSZ name, ULONG argc, PRXSTRING argv,
                      PRXSTRING result) noexcept;

}  // namespace torvisk

#define TORVISK_EXPORT __attribute__((visibility("default")))

#define TORVISK_FUNCTION(UPPER, Mixed)                                                     \
  static uint32_t UPPER##_body(const char* name, const ::torvisk::Args& args,             \
                               PRXSTRING result);                                         \
  extern "C" TORVISK_EXPORT APIRET APIENTRY UPPER(PCSZ name, ULONG argc, PRXSTRING argv,  \
                                                  PCSZ, PRXSTRING result) {               \
    return ::torvisk::RunFunctionBody(UPPER##_body, name, argc, argv, result);            \
  }                                                                                       \
  extern "C" TORVISK_EXPORT APIRET APIENTRY Mixed(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING) \
      __attribute__((alias(#UPPER)));                                                     \
  static uint32_t UPPER##_body([[maybe_unused]] const char* name,                         \
                               [[maybe_unused]] const ::torvisk::Args& args,              \
                               [[maybe_unused]] PRXSTRING result)
