// SPDX-License-Identifier: MIT
// WordWrap: a text re-flowed for the text screen, or for a given width.
#include <algorithm>

#include "frame/number_reader.h"
#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "platform/memory_advice.h"
#include "platform/terminal/video.h"
#include "util/word_wrap.h"

namespace {

constexpr uint32_t kMsgWordWrapUsage = 1020;
// Texts longer than this get a return buffer of twice their length.
constexpr size_t kHostBufferText = 200;

// The column count of the current text screen; 0 when it cannot be queried.
uint32_t ScreenWidth() {
  VIOMODEINFO mode{};
  mode.cb = sizeof mode;
  VioGetMode(&mode, 0);  // a failed query leaves col at 0
  return mode.col;
}

}  // namespace

TORVISK_FUNCTION(WORDWRAP, WordWrap) {
  if (args.count() == 0 || args.count() > 2 ||
      (args.count() == 2 && !torvisk::IsAllDigits(args.view(1))))
    return torvisk::ReportError(result, kMsgWordWrapUsage, {name});
  uint32_t width = args.count() == 2 ? torvisk::ReadUnsignedDecimal(args.view(1)) : ScreenWidth();

  std::string_view text = args.view(0);
  // A short text whose wrapped form outgrows the host's buffer gets a larger one too.
  size_t needed = torvisk::MaxWrappedSize(text.size()) + 1;
  if (text.size() > kHostBufferText) needed = std::max(needed, 2 * text.size());
  char* out = torvisk::ReserveReturnBuffer(result, needed);
  if (out == nullptr) {
    // No memory for the result: an incorrect call with an empty value.
    if (result->strptr != nullptr && result->strlength > 0) result->strptr[0] = '\0';
    result->strlength = 0;
    return 40;
  }
  // Written once, front to back: the part the wrap can reach.
  torvisk::platform::AdviseFreshWrite(out, torvisk::MaxWrappedSize(text.size()));
  size_t length = torvisk::WrapWords(text, width, out);
  out[length] = '\0';
  result->strlength = length;
  return 0;
}
