// SPDX-License-Identifier: MIT
// ProcessIDsOf: the ids of the running processes of programs, into stems.
// MyProcessID: the id of the process that runs the script.
#include <string>
#include <vector>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/variable_pool.h"
#include "platform/process/info_blocks.h"
#include "proc/scan_processes.h"

namespace {

// One (program name, stem) pair of the call.
struct ProgramStem {
  std::string program;
  std::string stem;
  uint32_t found = 0;
};

// The scan reports a process once for every pair whose program it runs,
// with that pair's own name string: the pair is the one that passed it.
// So a program named twice fills each of its stems once.
int RecordProcess(PID pid, const char* name, void* context) {
  auto& pairs = *static_cast<std::vector<ProgramStem>*>(context);
  for (ProgramStem& pair : pairs) {
    if (pair.program.c_str() != name) continue;
    ++pair.found;
    torvisk::SetRexxVariable(pair.stem + std::to_string(pair.found), std::to_string(pid));
    break;
  }
  return 1;
}

}  // namespace

TORVISK_FUNCTION(PROCESSIDSOF, ProcessIDsOf) {
  using namespace torvisk;
  if (args.count() % 2 != 0) return ReportError(result, 1010, {name});
  for (size_t i = 0; i < args.count(); ++i)
    if (args.holdsNul(i)) return ReportError(result, 1010, {name});
  std::vector<ProgramStem> pairs(args.count() / 2);
  std::vector<const char*> programs(pairs.size());
  for (size_t j = 0; j < pairs.size(); ++j) {
    pairs[j].program = args.text(2 * j);
    pairs[j].stem = args.text(2 * j + 1);
    programs[j] = pairs[j].program.c_str();
  }
  ScanProcesses(programs.data(), static_cast<uint32_t>(programs.size()), RecordProcess, &pairs,
                ModuleNameMatches);
  SetReturnString(result, "0");
  for (const ProgramStem& pair : pairs) SetRexxVariable(pair.stem + "0", std::to_string(pair.found));
  return 0;
}

TORVISK_FUNCTION(MYPROCESSID, MyProcessID) {
  using namespace torvisk;
  if (args.count() != 0) return ReportError(result, 12, {name});
  PIB* pib = nullptr;
  DosGetInfoBlocks(nullptr, &pib);
  return SetReturnString(result, std::to_string(pib->pib_ulpid));
}
