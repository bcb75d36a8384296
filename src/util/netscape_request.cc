// SPDX-License-Identifier: MIT
#include "util/netscape_request.h"

#include <cstdio>

namespace torvisk {

namespace {

bool Fits(int written, size_t size) { return written >= 0 && static_cast<size_t>(written) < size; }

}  // namespace

bool NetscapeRequest::FormatOpenUrlItem(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return false;
  if (Fits(std::snprintf(buffer, size, "%s,,0x%lX,0x0,,,", url_, WindowId()), size)) return true;
  buffer[0] = '\0';
  return false;
}

bool NetscapeRequest::FormatActivateItem(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return false;
  if (Fits(std::snprintf(buffer, size, "0x%lX,0x0", WindowId()), size)) return true;
  buffer[0] = '\0';
  return false;
}

}  // namespace torvisk
