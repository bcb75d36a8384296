// The state log: SemLogState, SemMLogState and SemELogState write the
// semaphores the process holds through the package to a text file, one
// section per kind, lines ending in CR LF.
#include <cstdio>
#include <memory>
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "sem/handle_strings.h"
#include "sem/registries.h"

namespace torvisk {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

// Every line goes out when it is ended; write errors are not reported.
void WriteLine(std::FILE* file, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputs("\r\n", file);
  std::fflush(file);
}

std::string EntryLine(const std::string& handle, const char* name) {
  return "   Handle [" + handle + "] in use (" + (name ? name : "") + ")";
}

void WriteMutexSection(std::FILE* file) {
  const MutexMap* table = MutexTable();
  bool headerWritten = false;
  for (auto it = table->begin(); it != table->end(); ++it) {
    if (it.value() == nullptr) continue;
    if (!headerWritten) WriteLine(file, "Mutex Semaphores:");
    headerWritten = true;
    WriteLine(file, EntryLine(MutexHandleString(it.key()), it.value()->name()));
  }
}

void WriteEventSection(std::FILE* file) {
  const EventMap* table = EventTable();
  bool headerWritten = false;
  for (auto it = table->begin(); it != table->end(); ++it) {
    if (it.value() == nullptr) continue;
    if (!headerWritten) WriteLine(file, "Event Semaphores:");
    headerWritten = true;
    WriteLine(file, EntryLine(EventHandleString(it.key()), it.value()->nameText()));
  }
}

bool HasEntries(const MutexMap* table) { return table != nullptr && !table->empty(); }
bool HasEntries(const EventMap* table) { return table != nullptr && !table->empty(); }

uint32_t LogState(const char* function, const Args& args, PRXSTRING result, bool mutexes,
                  bool events) {
  if (args.count() != 1) return ReportError(result, 140, {function});
  bool withMutexes = mutexes && HasEntries(MutexTable());
  bool withEvents = events && HasEntries(EventTable());
  // Nothing to report: the file is not touched at all.
  if (!withMutexes && !withEvents) return SetReturnString(result, "0");
  std::string path = args.text(0);
  LogFile file(std::fopen(path.c_str(), "we"));
  if (!file) return ReportError(result, 142, {path.c_str()});
  if (withMutexes) WriteMutexSection(file.get());
  if (withEvents) WriteEventSection(file.get());
  file.reset();
  return SetReturnString(result, "0");
}

}  // namespace
}  // namespace torvisk

TORVISK_FUNCTION(SEMLOGSTATE, SemLogState) {
  return torvisk::LogState(name, args, result, true, true);
}

TORVISK_FUNCTION(SEMMLOGSTATE, SemMLogState) {
  return torvisk::LogState(name, args, result, true, false);
}

TORVISK_FUNCTION(SEMELOGSTATE, SemELogState) {
  return torvisk::LogState(name, args, result, false, true);
}
