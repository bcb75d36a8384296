#include "util/text_mode_transform.h"

namespace torvisk {
namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;

}  // namespace

size_t TextModeTransform::Feed(const unsigned char* in, size_t size, unsigned char* out) {
  if (size == 0) return 0;
  size_t written = 0;
  if (holding_) {
    // More data follows, so a held Ctrl-Z was not the last byte.
    holding_ = false;
    if (!(held_ == kCarriageReturn && in[0] == kLineFeed)) out[written++] = held_;
  }
  for (size_t i = 0; i + 1 < size; ++i) {
    unsigned char c = in[i];
    out[written] = c;
    written += !(c == kCarriageReturn && in[i + 1] == kLineFeed);
  }
  unsigned char last = in[size - 1];
  if (last == kCarriageReturn || last == kCtrlZ) {
    holding_ = true;
    held_ = last;
  } else {
    out[written++] = last;
  }
  return written;
}

size_t TextModeTransform::Finish(unsigned char* out) {
  bool carriageReturn = holding_ && held_ == kCarriageReturn;
  holding_ = false;
  if (!carriageReturn) return 0;
  out[0] = kCarriageReturn;
  return 1;
}

}  // namespace torvisk
