// SPDX-License-Identifier: MIT
#include "util/text_mode_transform.h"

#include <cstring>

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
  // Runs between the dropped carriage returns are copied whole. The last
  // byte waits: what follows it decides.
  const size_t last = size - 1;
  size_t from = 0;
  size_t search = 0;
  while (search < last) {
    const void* found = std::memchr(in + search, kCarriageReturn, last - search);
    if (found == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const unsigned char*>(found) - in);
    if (in[at + 1] == kLineFeed) {
      std::memcpy(out + written, in + from, at - from);
      written += at - from;
      from = at + 1;
    }
    search = at + 1;
  }
  bool hold = in[last] == kCarriageReturn || in[last] == kCtrlZ;
  size_t end = hold ? last : size;
  std::memcpy(out + written, in + from, end - from);
  written += end - from;
  if (hold) {
    holding_ = true;
    held_ = in[last];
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
