// SPDX-License-Identifier: MIT
#include "platform/terminal/controlling_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace torvisk::platform {

// Holds one descriptor of /dev/tty from construction to destruction, so text reaches the terminal
// even when the standard streams are redirected. When the open fails, fd_ stays negative, and
// QuerySize and WriteAll both return false without a system call.
ControllingTerminal::ControllingTerminal() {
  // O_NOCTTY: a process without a terminal must not acquire one here.
  do {
    fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
}

ControllingTerminal::~ControllingTerminal() {
  if (fd_ >= 0) close(fd_);
}

bool ControllingTerminal::QuerySize(unsigned* columns, unsigned* rows, unsigned* xPixels,
                                    unsigned* yPixels) const {
  if (fd_ < 0) return false;
  winsize size{};
  // The outputs are set only after this succeeds, so on failure the caller's variables keep their
  // old values.
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  *xPixels = size.ws_xpixel;
  *yPixels = size.ws_ypixel;
  return true;
}

bool ControllingTerminal::WriteAll(const char* bytes, size_t size) const {
  if (fd_ < 0) return false;
  while (size > 0) {
    ssize_t n = write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace torvisk::platform
