// SPDX-License-Identifier: MIT
#include "proc/scan_processes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/process/process_snapshot.h"

namespace torvisk {
namespace {

// Matches a list of program names against one snapshot of the system. ScanProcesses handles a null
// list and memory failure and leaves the work to Scan, which first builds a table of modules
// against names, then walks the processes and looks up the row of each one's module. Processes
// that share a module thus share its comparisons.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

PID Scan(const char* const* names, uint32_t count, ProcessFoundCallback callback, void* context,
         ModuleMatcher matches) {
  platform::ProcessSnapshot snapshot;
  uint32_t rc = platform::TakeProcessSnapshot(&snapshot);
  if (rc != NO_ERROR) {
    std::printf("Error querying system: rc = %lu\n", static_cast<unsigned long>(rc));
    std::fflush(stdout);
    return NoProcessFound;
  }
  if (matches == nullptr) matches = ModuleNameMatches;
  // Module pass: which names each module answers to. Every matching
  // module counts, so two programs of one name are both found.
  const size_t moduleCount = snapshot.modules.size();
  // One byte per pair, a row for each module: with 3 names, module 2 and name 1 meet at 2 * 3 + 1
  // = 7. A null name answers no without reaching the matcher.
  std::vector<unsigned char> answers(moduleCount * count);
  for (size_t m = 0; m < moduleCount; ++m)
    for (uint32_t i = 0; i < count; ++i)
      answers[m * count + i] =
          names[i] != nullptr && matches(snapshot.modules[m].c_str(), names[i]) != 0;

  PID last = NoProcessFound;
  for (const platform::SnapshotProcess& process : snapshot.processes) {
    // process.module must be a valid index into snapshot.modules, since it selects the row
    // directly.
    const unsigned char* row = answers.data() + static_cast<size_t>(process.module) * count;
    for (uint32_t i = 0; i < count; ++i) {
      if (!row[i]) continue;
      // Set before the callback runs, so a match counts even when the callback returns zero.
      last = process.pid;
      if (callback != nullptr && callback(process.pid, names[i], context) == 0) break;
    }
  }
  return last;
}

}  // namespace

int ModuleNameMatches(const char* moduleFileName, const char* programName) {
  if (moduleFileName == nullptr || programName == nullptr || programName[0] == '\0') return 0;
  const char* slash = std::strrchr(moduleFileName, '/');
  const char* base = slash ? slash + 1 : moduleFileName;
  size_t n = 0;
  // The test for the end of the base name comes first, so a short file name is not read past its
  // end. "foo" matches "foo" and "Foo.bin", not "foobar".
  for (; programName[n] != '\0'; ++n)
    if (base[n] == '\0' || Lower(base[n]) != Lower(programName[n])) return 0;
  // Linux programs have no extension: the name may end the base name.
  return base[n] == '.' || base[n] == '\0';
}

PID ScanProcesses(const char* const* names, uint32_t count, ProcessFoundCallback callback,
                  void* context, ModuleMatcher matches) {
  if (names == nullptr) count = 0;
  try {
    return Scan(names, count, callback, context, matches);
  } catch (const std::bad_alloc&) {
    // Matches may already have been passed to the callback when memory runs out.
    return NoProcessFound;
  }
}

}  // namespace torvisk
