// SPDX-License-Identifier: MIT
// WordWrap and ChecksumString called as the host calls them: any argument
// count, omitted and empty arguments, any bytes, and the host's 256-byte
// return buffer. A call completes with 0 and its value, or with 40 (the
// switch for error texts is off); a value that outgrows the host's buffer
// gets one of its own, never a write past the one it has.
#include <memory>
#include <string>
#include <vector>

#include "frame/number_reader.h"
#include "frame/rexx_host.h"
#include "frame/text.h"
#include "fuzz_support.h"
#include "platform/terminal/video.h"
#include "util/checksum.h"
#include "util/word_wrap.h"

extern "C" APIRET APIENTRY WORDWRAP(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue,
                                    PRXSTRING result);
extern "C" APIRET APIENTRY CHECKSUMSTRING(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue,
                                          PRXSTRING result);

namespace {

constexpr size_t kHostBuffer = 256;

bool Given(const std::vector<RXSTRING>& argv, size_t i) {
  return i < argv.size() && argv[i].strptr != nullptr && argv[i].strlength != 0;
}

std::string_view View(const std::vector<RXSTRING>& argv, size_t i) {
  if (i >= argv.size() || argv[i].strptr == nullptr) return {};
  return std::string_view(argv[i].strptr, argv[i].strlength);
}

std::string ExpectedWrap(const std::vector<RXSTRING>& argv, bool* valid) {
  *valid = false;
  if (argv.empty() || argv.size() > 2) return {};
  if (argv.size() == 2 && !torvisk::IsAllDigits(View(argv, 1))) return {};
  *valid = true;
  // Without a width, the screen's: 0 where there is none.
  VIOMODEINFO mode{};
  mode.cb = sizeof mode;
  VioGetMode(&mode, 0);
  uint32_t width = argv.size() == 2 ? torvisk::ReadUnsignedDecimal(View(argv, 1)) : mode.col;
  std::string_view text = View(argv, 0);
  std::string out(torvisk::MaxWrappedSize(text.size()) + 1, '\0');
  out.resize(torvisk::WrapWords(text, width, out.data()));
  return out;
}

std::string ExpectedSum(const std::vector<RXSTRING>& argv, bool* valid) {
  *valid = false;
  if (argv.empty() || argv.size() > 3) return {};
  uint32_t start = Given(argv, 1) ? torvisk::ReadUnsignedDecimal(View(argv, 1)) : 0;
  uint32_t bits = Given(argv, 2) ? torvisk::ReadUnsignedDecimal(View(argv, 2)) : 32;
  if (bits == 0 || bits > 32) return {};
  *valid = true;
  std::string_view text = View(argv, 0);
  uint32_t sum = start;
  for (unsigned char c : text) sum += c;
  return std::to_string(torvisk::MaskSum(sum, bits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const bool wrap = input.byte() & 1;
  const size_t count = input.byte() % 5;
  std::vector<uint8_t> kinds(count);
  for (uint8_t& kind : kinds) kind = input.byte();
  // The short arguments first, then the first one (the text) to the end.
  std::vector<std::string_view> texts(count);
  for (size_t i = 1; i < count; ++i) texts[i] = input.part(24);
  if (count > 0) texts[0] = input.rest().substr(0, 2000);
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<RXSTRING> argv(count);
  for (size_t i = 0; i < count; ++i) {
    if (kinds[i] % 7 == 0) continue;  // omitted: no string at all
    storage.emplace_back(new char[texts[i].size()]);
    std::memcpy(storage.back().get(), texts[i].data(), texts[i].size());
    argv[i].strptr = storage.back().get();
    argv[i].strlength = texts[i].size();
  }

  std::unique_ptr<char[]> host(new char[kHostBuffer]);
  RXSTRING result{kHostBuffer, host.get()};
  APIRET rc = wrap ? WORDWRAP("WORDWRAP", static_cast<ULONG>(count), argv.data(), nullptr, &result)
                   : CHECKSUMSTRING("CHECKSUMSTRING", static_cast<ULONG>(count), argv.data(),
                                    nullptr, &result);
  bool valid = false;
  const std::string expected = wrap ? ExpectedWrap(argv, &valid) : ExpectedSum(argv, &valid);
  if (!valid) {
    FUZZ_CHECK(rc == 40 && result.strlength == 0);
  } else {
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(std::string_view(result.strptr, result.strlength) == expected);
    FUZZ_CHECK(result.strptr[result.strlength] == '\0');
  }
  if (result.strptr != host.get()) RexxFreeMemory(result.strptr);
  return 0;
}
