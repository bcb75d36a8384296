// DosInsertMessage with any template, inserts and buffer size: the result
// is the template with %1..%9 replaced, in a buffer of exactly the given
// size that is never written past; 316 exactly when the text and its NUL
// do not fit, 320 exactly for more than nine inserts.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/modules/modules.h"

namespace {

std::string Expand(std::string_view templ, const std::vector<const char*>& inserts) {
  templ = templ.substr(0, templ.find('\0'));
  std::string out;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] >= '1' && templ[i + 1] <= '9') {
      size_t index = static_cast<size_t>(templ[i + 1] - '1');
      if (index < inserts.size()) {
        out += inserts[index] ? inserts[index] : "";
        ++i;
        continue;
      }
    }
    out += templ[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t count = input.byte() % 12;
  const uint32_t bufferSize = (input.byte() << 8 | input.byte()) % 2048;
  std::vector<std::string> texts(count);
  std::vector<const char*> inserts(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = input.byte();
    std::string_view part = input.part(kind & 0x80 ? 255 : 16);
    texts[i] = std::string(part.substr(0, part.find('\0')));
    inserts[i] = kind % 8 == 0 ? nullptr : texts[i].c_str();
  }
  // The template's length may count bytes after its NUL.
  std::string_view rest = input.rest();
  std::unique_ptr<char[]> templ(new char[rest.size() + 1]);
  std::memcpy(templ.get(), rest.data(), rest.size());

  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  const uint32_t kUntouched = 0x5A5A5A5A;
  uint32_t length = kUntouched;
  uint32_t rc = DosInsertMessage(count ? inserts.data() : nullptr, count, templ.get(),
                                 static_cast<uint32_t>(rest.size()), buffer.get(), bufferSize,
                                 &length);
  if (count > 9) {
    FUZZ_CHECK(rc == ERROR_MR_INV_IVCOUNT);
    return 0;
  }
  const std::string expected = Expand(rest, inserts);
  if (expected.size() + 1 > bufferSize) {
    FUZZ_CHECK(rc == ERROR_MR_MSG_TOO_LONG);
    FUZZ_CHECK(length == kUntouched);
    return 0;
  }
  FUZZ_CHECK(rc == NO_ERROR);
  FUZZ_CHECK(length == expected.size());
  FUZZ_CHECK(std::string_view(buffer.get(), length) == expected);
  return 0;
}
