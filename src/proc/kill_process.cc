// KillProcess: ends processes named by id or by stems of ids. Every
// argument is checked before any process is touched.
#include <string>
#include <string_view>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "frame/variable_pool.h"
#include "platform/process/process_control.h"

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
  if (torvisk::FetchRexxVariable(stem + std::to_string(index), buffer, sizeof buffer) != 0)
    return false;
  value->assign(buffer);
  return true;
}

// A stem named without its period must hold a numeric count and that many
// numeric members; with the period it is taken as it is.
bool StemWithoutPeriodHoldsIds(const std::string& stem) {
  std::string value;
  if (!FetchMember(stem, 0, &value) || !IsNumeric(value)) return false;
  const uint32_t count = torvisk::ReadUnsignedDecimal(value);
  for (uint32_t i = 1; i <= count && i != 0; ++i)
    if (!FetchMember(stem, i, &value) || !IsNumeric(value)) return false;
  return true;
}

bool Acceptable(std::string_view arg) {
  if (IsNumeric(arg)) return true;
  if (!IsDigit(arg.front()) && arg.back() == '.') return true;
  return StemWithoutPeriodHoldsIds(std::string(arg));
}

void KillMembers(const std::string& stem) {
  std::string value;
  if (!FetchMember(stem, 0, &value)) return;
  const uint32_t count = torvisk::ReadUnsignedDecimal(value);
  for (uint32_t i = 1; i <= count && i != 0; ++i)
    if (FetchMember(stem, i, &value))
      DosKillProcess(DKP_PROCESS, torvisk::ReadUnsignedDecimal(value));
}

}  // namespace

TORVISK_FUNCTION(KILLPROCESS, KillProcess) {
  using namespace torvisk;
  if (args.count() == 0) return ReportError(result, 1050, {name});
  for (size_t i = 0; i < args.count(); ++i)
    if (!Acceptable(args.view(i))) return ReportError(result, 1052, {name});
  for (size_t i = 0; i < args.count(); ++i) {
    // The whole text counts: a NUL byte in it is no digit.
    std::string arg(args.view(i));
    // An empty argument names nothing. Results of single kills are not
    // reported: a process that is gone fails silently.
    if (arg.empty()) continue;
    if (IsDigit(arg.front()))
      DosKillProcess(DKP_PROCESS, ReadUnsignedDecimal(arg));
    else
      KillMembers(arg);
  }
  return SetReturnString(result, "0");
}
