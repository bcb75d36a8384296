// SPDX-License-Identifier: MIT
// The state log: SemLogState, SemMLogState and SemELogState write the
// semaphores the process holds through the package to a text file, one
// section per kind, lines ending in CR LF.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "platform/file_write.h"
#include "sem/handle_strings.h"
#include "sem/registries.h"

namespace torvisk {
namespace {

// The log file of one call: its one owner, and the first failure met
// while writing it. After a failure nothing more is written.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile() {
    if (file_ != kNoFile) DosCloseWritten(file_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool Open(const std::string& path) { return DosOpenForWriting(path.c_str(), &file_) == NO_ERROR; }

  // Every line goes out when it is ended.
  void WriteLine(std::string line) {
    if (failure_ != NO_ERROR) return;
    line += "\r\n";
    failure_ = DosWrite(file_, line.data(), line.size());
  }

  // Closes the file; the first failure of the writes or of the close.
  uint32_t Close() {
    uint32_t rc = DosCloseWritten(file_);
    file_ = kNoFile;
    return failure_ != NO_ERROR ? failure_ : rc;
  }

 private:
  HFILE file_ = kNoFile;
  uint32_t failure_ = NO_ERROR;
};

std::string EntryLine(const std::string& handle, const char* name) {
  return "   Handle [" + handle + "] in use (" + (name ? name : "") + ")";
}

void WriteMutexSection(LogFile* file) {
  const MutexMap* table = MutexTable();
  bool headerWritten = false;
  for (auto it = table->begin(); it != table->end(); ++it) {
    if (it.value() == nullptr) continue;
    if (!headerWritten) file->WriteLine("Mutex Semaphores:");
    headerWritten = true;
    file->WriteLine(EntryLine(MutexHandleString(it.key()), it.value()->name()));
  }
}

void WriteEventSection(LogFile* file) {
  const EventMap* table = EventTable();
  bool headerWritten = false;
  for (auto it = table->begin(); it != table->end(); ++it) {
    if (it.value() == nullptr) continue;
    if (!headerWritten) file->WriteLine("Event Semaphores:");
    headerWritten = true;
    file->WriteLine(EntryLine(EventHandleString(it.key()), it.value()->nameText()));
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
  LogFile file;
  // A name holding a NUL byte names no file: its C string would be another path.
  if (path.size() != args.length(0) || !file.Open(path))
    return ReportError(result, 142, {path.c_str()});
  if (withMutexes) WriteMutexSection(&file);
  if (withEvents) WriteEventSection(&file);
  // A log that did not reach the file is reported with the write's code.
  if (uint32_t rc = file.Close(); rc != NO_ERROR) return ReportError(result, 142, {path.c_str()}, rc);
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
