// SPDX-License-Identifier: MIT
// The browser request items built from a script's URL: in any buffer size
// the item is either whole and exact or refused with an empty buffer,
// never cut and never written past the buffer; read back as the browser
// reads it, the URL is the first field whole and adds no field.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "netscape_item_fields.h"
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

  // A URL with no comma or quote is written as it is; others quoted.
  std::string urlField = url;
  if (url.find_first_of(",\"") != std::string::npos) {
    urlField = "\"";
    for (char c : url) urlField += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    urlField += '"';
  }
  const std::string items[] = {urlField + ",," + window + ",0x0,,,", window + ",0x0"};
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
  const std::vector<std::string> fields = torvisk::test::NetscapeItemFields(items[0]);
  FUZZ_CHECK(fields.size() == 7);
  FUZZ_CHECK(fields[0] == url && fields[1].empty() && fields[2] == window && fields[3] == "0x0");
  return 0;
}
