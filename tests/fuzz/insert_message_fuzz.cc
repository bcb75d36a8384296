// SPDX-License-Identifier: MIT
// DosInsertMessage with any template, inserts and buffer size: the result
// is the template with %1..%9 replaced, in a buffer of exactly the given
// size that is never written past; 316 exactly when the text and its NUL
// do not fit, 320 exactly for more than nine inserts. Inserts fitted to the
// buffer (cut, ending in "...") always fit when the template's own text
// and three characters for each insert do.
#include <memory>
#include <string>
#include <vector>

#include "frame/insert_fit.h"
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

void CheckFitted(std::string_view templ, const std::vector<const char*>& inserts, char* buffer,
                 uint32_t bufferSize);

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
  CheckFitted(rest, inserts, buffer.get(), bufferSize);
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

namespace {

// The fitted inserts: each either untouched or a prefix of it and "...",
// and the filled text within the room when it can be.
void CheckFitted(std::string_view templ, const std::vector<const char*>& inserts, char* buffer,
                 uint32_t bufferSize) {
  if (bufferSize == 0) return;
  templ = templ.substr(0, templ.find('\0'));
  const size_t room = bufferSize - 1;
  torvisk::FittedInserts fitted(templ, inserts.data(), static_cast<uint32_t>(inserts.size()), room);
  std::vector<std::string> shortest(inserts.size());
  std::vector<const char*> shortestPointers(inserts.size());
  std::vector<size_t> lengths(inserts.size());
  for (size_t i = 0; i < inserts.size(); ++i) {
    std::string original = inserts[i] ? inserts[i] : "";
    lengths[i] = original.size();
    const char* now = fitted.get()[i];
    if (now != inserts[i]) {
      std::string cut = now;
      FUZZ_CHECK(cut.size() >= 3 && cut.size() < original.size());
      FUZZ_CHECK(cut.compare(cut.size() - 3, 3, "...") == 0);
      FUZZ_CHECK(original.compare(0, cut.size() - 3, cut, 0, cut.size() - 3) == 0);
    }
    shortest[i] = original.substr(0, 3);
    shortestPointers[i] = shortest[i].c_str();
  }
  FUZZ_CHECK(torvisk::FilledLength(templ, lengths.data(), static_cast<uint32_t>(lengths.size())) ==
             Expand(templ, inserts).size());
  if (Expand(templ, shortestPointers).size() > room) return;
  uint32_t length = 0;
  FUZZ_CHECK(DosInsertMessage(fitted.get(), static_cast<uint32_t>(inserts.size()), templ.data(),
                              static_cast<uint32_t>(templ.size()), buffer, bufferSize,
                              &length) == NO_ERROR);
  FUZZ_CHECK(length <= room);
}

}  // namespace
