// SPDX-License-Identifier: MIT
#include "util/netscape_request.h"

#include <cstdio>
#include <string>

namespace torvisk {

namespace {

bool Fits(int written, size_t size) { return written >= 0 && static_cast<size_t>(written) < size; }

// The URL as the item's first field. The browser splits the item at its
// commas, except inside a quoted string ("...", where \" and \\ stand for
// a quote and a backslash): a URL with a comma or a quote goes quoted, so
// no text of the caller's becomes the window id, the flags or another field.
std::string UrlField(const char* url) {
  std::string text(url);
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

bool NetscapeRequest::FormatOpenUrlItem(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return false;
  const std::string url = UrlField(url_);
  if (Fits(std::snprintf(buffer, size, "%s,,0x%lX,0x0,,,", url.c_str(), WindowId()), size))
    return true;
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
