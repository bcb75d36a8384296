// SPDX-License-Identifier: MIT
// Every REXX function of the package, once: its entry point (upper case),
// the mixed-case alias Regina's case-sensitive lookup finds, and whether
// SemLoad registers it. Both names are exported: the build writes the
// module's version script from this list (tools/write-exports.sh). SemLoad
// registers the registered ones in this order, SemLoad and SemDrop first
// (frame/function_table.h), and SemDrop removes them; one that is exported
// only a script registers itself (RxFuncAdd). Each is defined once with
// TORVISK_FUNCTION(ENTRY, Alias) (frame/rexx_function.h).
//
//   X(ENTRY, Alias, kRegistered | kExportedOnly)
#pragma once

#define TORVISK_FUNCTIONS(X)                                  \
  X(SEMLOAD, SemLoad, kRegistered)                            \
  X(SEMDROP, SemDrop, kRegistered)                            \
  X(SEMSETLANGUAGEDLL, SemSetLanguageDll, kRegistered)        \
  X(SEMLOGSTATE, SemLogState, kRegistered)                    \
  X(SEMRETURNVALIDALWAYS, SemReturnValidAlways, kRegistered)  \
  X(SEMVERSION, SemVersion, kRegistered)                      \
  X(SEMMCREATE32, SemMCreate32, kRegistered)                  \
  X(SEMMCREATE16, SemMCreate16, kRegistered)                  \
  X(SEMMCREATE, SemMCreate, kRegistered)                      \
  X(SEMMCLOSE, SemMClose, kRegistered)                        \
  X(SEMMCLOSEALL, SemMCloseAll, kRegistered)                  \
  X(SEMMCLAIM, SemMClaim, kRegistered)                        \
  X(SEMMRELEASE, SemMRelease, kRegistered)                    \
  X(SEMMLOGSTATE, SemMLogState, kRegistered)                  \
  X(SEMMGETALLSEMS, SemMGetAllSems, kRegistered)              \
  X(SEMECREATE, SemECreate, kRegistered)                      \
  X(SEMECLOSE, SemEClose, kRegistered)                        \
  X(SEMECLOSEALL, SemECloseAll, kRegistered)                  \
  X(SEMEPOST, SemEPost, kRegistered)                          \
  X(SEMERESET, SemEReset, kRegistered)                        \
  X(SEMEWAIT, SemEWait, kRegistered)                          \
  X(SEMEQUERYPOSTCOUNT, SemEQueryPostCount, kRegistered)      \
  X(SEMELOGSTATE, SemELogState, kRegistered)                  \
  X(SEMEGETALLSEMS, SemEGetAllSems, kRegistered)              \
  X(OPENNETSCAPEWINDOW, OpenNetscapeWindow, kRegistered)      \
  X(PROCESSIDSOF, ProcessIDsOf, kRegistered)                  \
  X(WORDWRAP, WordWrap, kRegistered)                          \
  X(RXWINSETTITLE, RxWinSetTitle, kRegistered)                \
  X(PRIORITYQUERY, PriorityQuery, kRegistered)                \
  X(PRIORITYSET, PrioritySet, kRegistered)                    \
  X(KILLPROCESS, KillProcess, kRegistered)                    \
  X(MYPROCESSID, MyProcessID, kRegistered)                    \
  X(SETTEXTSCREENSIZE, SetTextScreenSize, kRegistered)        \
  X(CHECKSUMSTRING, ChecksumString, kRegistered)              \
  X(CHECKSUMFILE, ChecksumFile, kExportedOnly)                \
  X(SEMMOWNED, SemMOwned, kExportedOnly)                      \
  X(SEMMFENCETOKEN, SemMFenceToken, kExportedOnly)
