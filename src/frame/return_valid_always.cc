// SPDX-License-Identifier: MIT
// The switch that decides how failures reach a script, and the function
// that sets it.
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/return_valid_always.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "sem/guarded_value.h"

namespace torvisk {
namespace {

GuardedValue* flag = nullptr;

}  // namespace

void StartReturnValidAlwaysFlag() { flag = new GuardedValue(0); }

void EndReturnValidAlwaysFlag() {
  delete flag;
  flag = nullptr;
}

int32_t ReturnValidAlways() { return flag ? flag->get() : 0; }

void SetReturnValidAlways(int32_t value) {
  if (flag) flag->set(value);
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
