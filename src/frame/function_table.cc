// SPDX-License-Identifier: MIT
#include "frame/function_table.h"

namespace torvisk {

// Registration order: SemLoad, SemDrop, then the rest in table order.
// ChecksumFile, SemMOwned and SemMFenceToken are exported but not listed:
// scripts register them by hand.
const char* const FunctionTable[kFunctionCount] = {
    "SemLoad",
    "SemDrop",
    "SemSetLanguageDll",
    "SemLogState",
    "SemReturnValidAlways",
    "SemVersion",
    "SemMCreate32",
    "SemMCreate16",
    "SemMCreate",
    "SemMClose",
    "SemMCloseAll",
    "SemMClaim",
    "SemMRelease",
    "SemMLogState",
    "SemMGetAllSems",
    "SemECreate",
    "SemEClose",
    "SemECloseAll",
    "SemEPost",
    "SemEReset",
    "SemEWait",
    "SemEQueryPostCount",
    "SemELogState",
    "SemEGetAllSems",
    "OpenNetscapeWindow",
    "ProcessIDsOf",
    "WordWrap",
    "RxWinSetTitle",
    "PriorityQuery",
    "PrioritySet",
    "KillProcess",
    "MyProcessID",
    "SetTextScreenSize",
    "ChecksumString",
};

}  // namespace torvisk
