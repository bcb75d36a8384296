// SPDX-License-Identifier: MIT
// The window title as it reaches the terminal: whatever the script passes,
// no C0 control, DEL or C1 control (U+0080-U+009F) comes out to start a
// terminal command, the result is within its length, made of the title's
// bytes in order, and cleaning it again changes nothing.
#include <string>

#include "fuzz_support.h"
#include "platform/terminal/window_title.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view title(reinterpret_cast<const char*>(data), size);
  const std::string safe = torvisk::platform::SafeTerminalTitle(title);

  FUZZ_CHECK(safe.size() <= kMaxWindowTitle);
  for (size_t i = 0; i < safe.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(safe[i]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    if (c == 0xC2 && i + 1 < safe.size())
      FUZZ_CHECK(static_cast<unsigned char>(safe[i + 1]) >= 0xA0 ||
                 static_cast<unsigned char>(safe[i + 1]) < 0x80);
  }
  // The title's own bytes, in order.
  size_t k = 0;
  for (char c : safe) {
    while (k < title.size() && title[k] != c) ++k;
    FUZZ_CHECK(k < title.size());
    ++k;
  }
  FUZZ_CHECK(torvisk::platform::SafeTerminalTitle(safe) == safe);
  return 0;
}
