// SPDX-License-Identifier: MIT
// The calling process's controlling terminal (/dev/tty), which stands in
// for the text screen and the window of the video and shell services.
#pragma once

#include <cstddef>

namespace torvisk::platform {

class ControllingTerminal {
 public:
  // Opens /dev/tty; is_open() is false in a process without a terminal.
  ControllingTerminal();
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The terminal's size in character cells; false when it cannot be read.
  bool QuerySize(unsigned* columns, unsigned* rows, unsigned* xPixels, unsigned* yPixels) const;
  // Writes all the bytes (retrying short writes and interruptions).
  bool WriteAll(const char* bytes, size_t size) const;

 private:
  int fd_ = -1;
};

}  // namespace torvisk::platform
