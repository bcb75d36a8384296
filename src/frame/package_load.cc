// SPDX-License-Identifier: MIT
// SemLoad, SemDrop and SemVersion.
#include <cstdio>

#include "frame/function_table.h"
#include "frame/module_state.h"
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"

namespace {

constexpr uint32_t kMessageNoParameters = 12;
// Major version, then minor version.
constexpr char kVersion[] = "102";

}  // namespace

TORVISK_FUNCTION(SEMLOAD, SemLoad) {
  using namespace torvisk;
  if (args.count() != 0) return ReportError(result, kMessageNoParameters, {name});
  SetReturnString(result, "0");
  // The module is named by its base name: the host finds it by its search.
  const std::string& module = Module().baseName;
  for (const char* function : FunctionTable)
    RexxRegisterFunctionDll(function, module.c_str(), function);
  return 0;
}

TORVISK_FUNCTION(SEMDROP, SemDrop) {
  using namespace torvisk;
  if (args.count() != 0) return ReportError(result, kMessageNoParameters, {name});
  for (const char* function : FunctionTable) RexxDeregisterFunction(function);
  return SetReturnString(result, "0");
}

TORVISK_FUNCTION(SEMVERSION, SemVersion) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "TORVISK v%c.%s, compiled on Feb 23 2000",
                             kVersion[0], kVersion + 1);
  return torvisk::SetReturnString(result, std::string_view(text, static_cast<size_t>(length)));
}
