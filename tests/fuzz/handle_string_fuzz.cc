// SPDX-License-Identifier: MIT
// Handle strings as scripts pass them back: a handle is accepted only in
// the forms the package reads, and every handle it writes reads back.
#include <cerrno>
#include <cstdlib>

#include "fuzz_support.h"
#include "sem/handle_strings.h"

namespace {

// The text after the prefix is either no number at all or a number to its
// very end, as strtoul reads it (up to a NUL byte, which ends its text).
bool ReadsAsHandleNumber(std::string_view rest) {
  std::string copy(rest);
  char* end = nullptr;
  std::strtoul(copy.c_str(), &end, 10);
  if (end == copy.c_str()) return true;
  return static_cast<size_t>(end - copy.c_str()) == copy.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t number = input.u32();
  std::string_view text = input.rest();

  for (std::string_view prefix : {"SP", "EV"}) {
    uint32_t read = 0;
    bool accepted = torvisk::ParseHandleNumber(text, prefix, &read);
    bool prefixed = text.substr(0, prefix.size()) == prefix;
    FUZZ_CHECK(accepted == (prefixed && ReadsAsHandleNumber(text.substr(prefix.size()))));
  }

  uint32_t read = 0;
  FUZZ_CHECK(torvisk::ParseHandleNumber(torvisk::MutexHandleString(number), "SP", &read));
  FUZZ_CHECK(read == number);
  FUZZ_CHECK(torvisk::ParseHandleNumber(torvisk::EventHandleString(number), "EV", &read));
  FUZZ_CHECK(read == number);
  FUZZ_CHECK(!torvisk::ParseHandleNumber(torvisk::EventHandleString(number), "SP", &read));
  return 0;
}
