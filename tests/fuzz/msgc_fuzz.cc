// SPDX-License-Identifier: MIT
// The catalogue compiler's input: any text is compiled or refused with a
// line and a reason, never a crash; what it compiles are bundles of the
// exact layout, which the package's reader reads back entry by entry.
#include <sstream>

#include "catalogue_source.h"
#include "frame/report_error.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  msgc::Bundles bundles;
  msgc::SourceError error;
  if (!msgc::CompileCatalogue(in, &bundles, &error)) {
    FUZZ_CHECK(error.line >= 1 && !error.what.empty());
    return 0;
  }
  for (const auto& [number, bytes] : bundles) {
    FUZZ_CHECK(number >= 1);
    // The walk over the 16 entries ends exactly at the bundle's end.
    size_t pos = 2;
    for (int entry = 0; entry < 16; ++entry) {
      FUZZ_CHECK(pos < bytes.size());
      size_t length = bytes[pos];
      FUZZ_CHECK(length >= 1 && pos + 1 + length <= bytes.size());
      FUZZ_CHECK(bytes[pos + length] == 0);
      std::string_view text(reinterpret_cast<const char*>(&bytes[pos + 1]), length - 1);
      FUZZ_CHECK(text.find('\0') == std::string_view::npos);

      char buffer[256];
      uint32_t used = sizeof buffer;
      FUZZ_CHECK(torvisk::ReadBundleString(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                           static_cast<uint32_t>(entry), buffer, &used) == 0);
      FUZZ_CHECK(std::string_view(buffer, used - 1) == text);
      pos += 1 + length;
    }
    FUZZ_CHECK(pos == bytes.size());
  }
  return 0;
}
