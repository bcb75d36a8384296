// SPDX-License-Identifier: MIT
// RxWinSetTitle and SetTextScreenSize: the calling program's window and
// text screen.
#include <string>

#include "frame/number_reader.h"
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "platform/terminal/video.h"
#include "platform/terminal/window_title.h"

namespace {

constexpr uint32_t kMsgTitleUsage = 1030;
constexpr uint32_t kMsgScreenSizeUsage = 1120;
constexpr uint32_t kMsgScreenSizeFailed = 1122;

// A count of columns or rows; false when the whole number is out of the
// range a mode may ask for, so that no count is cut to its low 16 bits.
bool Cells(std::string_view text, uint16_t* cells) {
  int32_t number = torvisk::ReadSignedDecimal(text);
  if (number < kVioMinCells || number > kVioMaxCells) return false;
  *cells = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

TORVISK_FUNCTION(RXWINSETTITLE, RxWinSetTitle) {
  if (args.count() != 1) return torvisk::ReportError(result, kMsgTitleUsage, {name});
  std::string title = args.text(0);
  uint16_t done = WinSetTitle(0, title.c_str());
  return torvisk::SetReturnString(result, std::to_string(done));
}

TORVISK_FUNCTION(SETTEXTSCREENSIZE, SetTextScreenSize) {
  if (args.count() != 2) return torvisk::ReportError(result, kMsgScreenSizeUsage, {name});
  VIOMODEINFO mode{};
  mode.cb = sizeof mode;
  uint16_t rc = VioGetMode(&mode, 0);
  if (rc == 0) {
    // Columns first, rows second; an omitted one reads as 0, which is refused.
    if (Cells(args.view(0), &mode.col) && Cells(args.view(1), &mode.row))
      rc = VioSetMode(&mode, 0);
    else
      rc = ERROR_VIO_MODE;
  }
  if (rc != 0) {
    std::string rows = args.text(1), columns = args.text(0);
    return torvisk::ReportError(result, kMsgScreenSizeFailed, {rows.c_str(), columns.c_str()}, rc);
  }
  return torvisk::SetReturnString(result, "0");
}
