// SPDX-License-Identifier: MIT
// PriorityQuery: the calling thread's priority class and level.
// PrioritySet: changes a thread's, a process's or a process tree's priority.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "platform/process/info_blocks.h"
#include "platform/process/process_priority.h"
#include "proc/priority_arguments.h"

// Script functions that show and change priorities. The first formats the calling thread's current
// value; the second reads up to four arguments and passes them to DosSetPriority. Every argument
// is converted before that single system call, so a bad one is reported with its own error number
// and changes nothing.
TORVISK_FUNCTION(PRIORITYQUERY, PriorityQuery) {
  using namespace torvisk;
  if (args.count() != 0) return ReportError(result, 12, {name});
  TIB* tib = nullptr;
  DosGetInfoBlocks(&tib, nullptr);
  return SetReturnString(result, FormatPriority(tib->tib_ptib2->tib2_ulpri));
}

TORVISK_FUNCTION(PRIORITYSET, PrioritySet) {
  using namespace torvisk;
  if (args.count() < 1 || args.count() > 4) return ReportError(result, 1040, {name});
  // These values stand in for omitted arguments: no delta, class unchanged, thread scope, id 0.
  int32_t delta = 0;
  uint32_t priorityClass = PRTYC_NOCHANGE;
  uint32_t scope = PRTYS_THREAD;
  uint32_t id = 0;
  if (args.given(0) && !ReadPriorityDelta(args.view(0), &delta))
    return ReportError(result, 1042, {name});
  if (args.given(1) && !ReadPriorityClass(args.view(1), &priorityClass))
    return ReportError(result, 1044, {name});
  if (args.given(2) && !ReadPriorityScope(args.view(2), &scope))
    return ReportError(result, 1046, {name});
  if (args.given(3) && !ReadProcessOrThreadId(args.view(3), &id))
    return ReportError(result, 1048, {name});
  // A system failure is not raised as an error: its code becomes the function's value, as decimal
  // text.
  const uint32_t rc = DosSetPriority(scope, priorityClass, delta, id);
  return SetReturnString(result, std::to_string(rc));
}
