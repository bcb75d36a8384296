// SPDX-License-Identifier: MIT
// The browser request items built from a script's URL: in any buffer size
// the item is either whole and exact or refused with an empty buffer,
// never cut and never written past the buffer.
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "util/netscape_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const int newWindow = input.byte() & 1;
  size_t room = input.byte() << 8 | input.byte();
  room %= torvisk::kDdeItemBufferSize + 200;
  std::string_view rest = input.rest();
  // The URL reaches the request as a C string.
  const std::string url(rest.substr(0, rest.find('\0')));
  const torvisk::NetscapeRequest request(url.c_str(), newWindow);
  const std::string window = newWindow ? "0x0" : "0xFFFFFFFF";

  const std::string items[] = {url + ",," + window + ",0x0,,,", window + ",0x0"};
  for (int which = 0; which < 2; ++which) {
    // Exactly `room` bytes, or none at all.
    std::unique_ptr<char[]> buffer(room ? new char[room] : nullptr);
    bool ok = which == 0 ? request.FormatOpenUrlItem(buffer.get(), room)
                         : request.FormatActivateItem(buffer.get(), room);
    const std::string& expected = items[which];
    FUZZ_CHECK(ok == (room > expected.size()));
    if (ok) FUZZ_CHECK(std::string(buffer.get()) == expected);
    else if (room > 0) FUZZ_CHECK(buffer[0] == '\0');
  }
  return 0;
}
