// SPDX-License-Identifier: MIT
// KillProcess: ends processes named by id or by stems of ids. Every
// argument is checked before any process is touched.
#include "proc/kill_process.h"

#include <string>
#include <string_view>

#include "frame/number_reader.h"
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/variable_pool.h"
#include "platform/process/process_control.h"
#include "platform/stop_signal_watch.h"

namespace {

// The fetch buffer of a stem member: a longer value is no id.
constexpr size_t kValueBufferSize = 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every character a digit; the empty text passes.
bool IsNumeric(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c)) return false;
  return true;
}

// A stem member's value; false when it cannot be fetched.
bool FetchMember(const std::string& stem, uint32_t index, std::string* value) {
  char buffer[kValueBufferSize];
  size_t length = 0;
  if (torvisk::FetchRexxVariable(stem + std::to_string(index), buffer, sizeof buffer, &length) != 0)
    return false;
  // The whole value: a NUL byte in it is no digit.
  value->assign(buffer, length);
  return true;
}

// A count may run to 4294967295 members: so many missing ones in a row end
// the walk of a stem, whatever its count says.
constexpr uint32_t kMissingMembersEndingWalk = 1000000;

// How the walks of one call end early: on a stop signal (Ctrl-C, SIGTERM,
// SIGHUP), which the host then acts on.
using StopWatch = torvisk::platform::StopSignalWatch;

// A stem named without its period must hold a numeric count and that many
// numeric members; with the period it is taken as it is. The check ends at
// the first member that fails it.
enum class Check { kAccepted, kRefused, kStopped };

Check StemWithoutPeriodHoldsIds(const std::string& stem, const StopWatch& stop) {
  std::string value;
  if (!FetchMember(stem, 0, &value) || !IsNumeric(value)) return Check::kRefused;
  const uint32_t count = torvisk::ReadUnsignedDecimal(value);
  for (uint32_t i = 1; i <= count && i != 0; ++i) {
    if (stop.stopRequested()) return Check::kStopped;
    if (!FetchMember(stem, i, &value) || !IsNumeric(value)) return Check::kRefused;
  }
  return Check::kAccepted;
}

Check Acceptable(std::string_view arg, const StopWatch& stop) {
  if (torvisk::KindOfKillArgument(arg) != torvisk::KillArgumentKind::kStemWithoutPeriod)
    return Check::kAccepted;
  return StemWithoutPeriodHoldsIds(std::string(arg), stop);
}

// False when a stop signal ended the walk.
bool KillMembers(const std::string& stem, const StopWatch& stop) {
  std::string value;
  if (!FetchMember(stem, 0, &value)) return true;
  const uint32_t count = torvisk::ReadUnsignedDecimal(value);
  uint32_t missing = 0;
  for (uint32_t i = 1; i <= count && i != 0; ++i) {
    if (stop.stopRequested()) return false;
    if (!FetchMember(stem, i, &value)) {
      if (++missing == kMissingMembersEndingWalk) return true;
      continue;
    }
    missing = 0;
    if (torvisk::NamesProcess(value)) DosKillProcess(DKP_PROCESS, torvisk::ReadUnsignedDecimal(value));
  }
  return true;
}

}  // namespace

namespace torvisk {

KillArgumentKind KindOfKillArgument(std::string_view argument) {
  if (argument.empty()) return KillArgumentKind::kNothing;
  if (IsNumeric(argument)) return KillArgumentKind::kProcessId;
  if (!IsDigit(argument.front()) && argument.back() == '.') return KillArgumentKind::kStem;
  return KillArgumentKind::kStemWithoutPeriod;
}

bool NamesProcess(std::string_view value) { return !value.empty() && IsNumeric(value); }

}  // namespace torvisk

TORVISK_FUNCTION(KILLPROCESS, KillProcess) {
  using namespace torvisk;
  if (args.count() == 0) return ReportError(result, 1050, {name});
  // A stop signal ends the call where it is: nothing more is checked or
  // ended, and the host then stops the script.
  const StopWatch stop;
  for (size_t i = 0; i < args.count(); ++i) {
    Check check = Acceptable(args.view(i), stop);
    if (check == Check::kStopped) return SetReturnString(result, "0");
    if (check == Check::kRefused) return ReportError(result, 1052, {name});
  }
  for (size_t i = 0; i < args.count(); ++i) {
    // The whole text counts: a NUL byte in it is no digit.
    std::string arg(args.view(i));
    // An empty argument names nothing. Results of single kills are not
    // reported: a process that is gone fails silently.
    if (arg.empty()) continue;
    if (IsDigit(arg.front()))
      DosKillProcess(DKP_PROCESS, ReadUnsignedDecimal(arg));
    else if (!KillMembers(arg, stop))
      break;
  }
  return SetReturnString(result, "0");
}
