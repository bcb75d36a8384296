// SPDX-License-Identifier: MIT
// What one OpenNetscapeWindow call asks of the browser: a URL, in a new
// window or in the one already open.
#pragma once

#include <cstddef>

namespace torvisk {

class NetscapeRequest {
 public:
  NetscapeRequest(const char* url, int newWindow) : url_(url), newWindow_(newWindow) {}
  virtual ~NetscapeRequest() = default;

  // Item of the topic "WWW_OpenURL": "<url>,,0x<window>,0x0,,,", the URL
  // quoted ("...", \" and \\ inside) when it holds a comma or a quote. False,
  // with nothing usable in the buffer, when it does not fit: a URL is
  // never cut, as part of one would open another page.
  virtual bool FormatOpenUrlItem(char* buffer, size_t size) const;
  // Item of the topic "WWW_Activate": "0x<window>,0x0".
  virtual bool FormatActivateItem(char* buffer, size_t size) const;

  const char* url() const { return url_; }
  int newWindow() const { return newWindow_; }

 private:
  // 0 asks for a new window, 0xFFFFFFFF for the one in front.
  unsigned long WindowId() const { return newWindow_ ? 0x0ul : 0xFFFFFFFFul; }

  const char* url_;  // the caller's text, not copied
  int newWindow_;
};

// Size of the buffer the item texts are built in.
constexpr size_t kDdeItemBufferSize = 1000;

}  // namespace torvisk
