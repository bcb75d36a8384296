// SPDX-License-Identifier: MIT
#include "platform/terminal/video.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/terminal/controlling_terminal.h"

namespace {

// Answers a mode query and a mode change through the controlling terminal, which is opened anew
// for each call and closed on return. Both calls check the record's length and the handle first.
// The shortest record accepted is 8 bytes, which ends just after row, so col and row can be read
// in either call.
constexpr uint16_t kRecordNeeded = offsetof(VIOMODEINFO, row) + sizeof(uint16_t);

bool InRange(uint16_t cells) { return cells >= kVioMinCells && cells <= kVioMaxCells; }

}  // namespace

uint16_t VioGetMode(VIOMODEINFO* mode, uint16_t handle) {
  if (mode == nullptr || mode->cb < kRecordNeeded) return ERROR_VIO_INVALID_PARMS;
  if (handle != 0) return ERROR_VIO_INVALID_HANDLE;
  torvisk::platform::ControllingTerminal terminal;
  unsigned columns = 0, rows = 0, xPixels = 0, yPixels = 0;
  if (!terminal.QuerySize(&columns, &rows, &xPixels, &yPixels)) return ERROR_VIO_INVALID_HANDLE;
  // Write only what the caller's record length covers.
  VIOMODEINFO info{};
  // With a cb of 8 the caller gets the fields up to row and nothing beyond; a cb of 100 is cut to
  // 34, and the copy puts that 34 into the caller's record.
  info.cb = mode->cb < sizeof(VIOMODEINFO) ? mode->cb : sizeof(VIOMODEINFO);
  info.fbType = VGMT_OTHER;
  info.color = COLORS_16;
  info.col = static_cast<uint16_t>(columns);
  info.row = static_cast<uint16_t>(rows);
  info.hres = static_cast<uint16_t>(xPixels);
  info.vres = static_cast<uint16_t>(yPixels);
  std::memcpy(mode, &info, info.cb);
  return 0;
}

uint16_t VioSetMode(const VIOMODEINFO* mode, uint16_t handle) {
  if (mode == nullptr || mode->cb < kRecordNeeded) return ERROR_VIO_INVALID_PARMS;
  if (handle != 0) return ERROR_VIO_INVALID_HANDLE;
  torvisk::platform::ControllingTerminal terminal;
  if (!terminal.is_open()) return ERROR_VIO_INVALID_HANDLE;
  if (!InRange(mode->col) || !InRange(mode->row)) return ERROR_VIO_MODE;
  char sequence[32];
  // Rows go before columns: col 80 and row 25 give ESC [8;25;80t. The range check above keeps each
  // number to four digits, so at most 14 characters are needed.
  int length = std::snprintf(sequence, sizeof sequence, "\x1b[8;%u;%ut",
                             static_cast<unsigned>(mode->row), static_cast<unsigned>(mode->col));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof sequence) return ERROR_VIO_MODE;
  if (!terminal.WriteAll(sequence, static_cast<size_t>(length))) return ERROR_VIO_INVALID_HANDLE;
  return 0;
}
