// SPDX-License-Identifier: MIT
// The switch that decides how failures reach a script, and the function
// that sets it.
#include <atomic>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/return_valid_always.h"
#include "frame/rexx_function.h"
#include "frame/text.h"

namespace torvisk {
namespace {

// Every thread of the process shares it; 0 outside module start and end.
std::atomic<int32_t> g_flag{0};
std::atomic<bool> g_started{false};

}  // namespace

void StartReturnValidAlwaysFlag() {
  g_flag.store(0);
  g_started.store(true);
}

void EndReturnValidAlwaysFlag() {
  g_started.store(false);
  g_flag.store(0);
}

int32_t ReturnValidAlways() { return g_flag.load(); }

void SetReturnValidAlways(int32_t value) {
  if (g_started.load()) g_flag.store(value);
}

}  // namespace torvisk

TORVISK_FUNCTION(SEMRETURNVALIDALWAYS, SemReturnValidAlways) {
  using namespace torvisk;
  bool yes = args.count() == 1 && EqualsIgnoringCase(args.view(0), "YES");
  bool no = args.count() == 1 && EqualsIgnoringCase(args.view(0), "NO");
  if (!yes && !no) return ReportError(result, 150, {name});
  SetReturnValidAlways(yes ? 1 : 0);
  return SetReturnString(result, "0");
}
