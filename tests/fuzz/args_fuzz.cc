// SPDX-License-Identifier: MIT
// The arguments of a call as the host passes them: omitted ones (no
// string at all), empty ones, texts holding NUL bytes. Every reader sees
// the bytes the host gave and no others.
#include <memory>
#include <vector>

#include "frame/args.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t count = input.byte() % 12;
  // Each argument in its own allocation, so a read past one is seen.
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<RXSTRING> argv(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t kind = input.byte();
    std::string_view text = input.part();
    if (kind % 4 == 0) {
      argv[i].strptr = nullptr;
      argv[i].strlength = text.size();  // a length without a string counts for nothing
      continue;
    }
    storage.emplace_back(new char[text.size()]);
    std::memcpy(storage.back().get(), text.data(), text.size());
    argv[i].strptr = storage.back().get();
    argv[i].strlength = text.size();
  }

  torvisk::Args args(static_cast<ULONG>(count), argv.data());
  FUZZ_CHECK(args.count() == count);
  for (size_t i = 0; i < count + 2; ++i) {
    const bool present = i < count && argv[i].strptr != nullptr;
    FUZZ_CHECK(args.omitted(i) == !present);
    FUZZ_CHECK(args.given(i) == (present && argv[i].strlength != 0));
    std::string_view view = args.view(i);
    if (!present) {
      FUZZ_CHECK(view.empty());
      FUZZ_CHECK(args.text(i).empty());
      continue;
    }
    FUZZ_CHECK(view.data() == argv[i].strptr && view.size() == argv[i].strlength);
    FUZZ_CHECK(args.length(i) == argv[i].strlength);
    // The C string ends at the first NUL byte, and holds none.
    std::string text = args.text(i);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(view.substr(0, text.size()) == text);
    FUZZ_CHECK(text.size() == view.size() || view[text.size()] == '\0');
  }
  // Without an argument array there are no arguments, whatever the count.
  torvisk::Args none(static_cast<ULONG>(count), nullptr);
  FUZZ_CHECK(none.count() == 0 && none.omitted(0) && !none.given(0));
  return 0;
}
