// SPDX-License-Identifier: MIT
// A language module's resources as the catalogue reader meets them: a
// table of entries of any types, ids and sizes, looked up by type and id,
// and string bundles of any bytes read entry by entry. The reader stays
// inside each bundle (each lies in an allocation of exactly its size) and
// reads what a plain walk of the layout reads.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "frame/report_error.h"
#include "fuzz_support.h"
#include "platform/modules/modules.h"
#include "platform/modules/resource_table.h"

namespace {

// The layout walked with wide counters: a code page word, then entries of
// a length byte (counting the NUL) and the bytes.
bool WalkBundle(std::string_view bundle, uint32_t entry, std::string* text) {
  size_t pos = 2;
  for (uint32_t i = 0; i < entry && pos < bundle.size(); ++i)
    pos += 1 + static_cast<unsigned char>(bundle[pos]);
  if (pos >= bundle.size()) return false;
  std::string_view rest = bundle.substr(pos + 1, static_cast<unsigned char>(bundle[pos]));
  *text = std::string(rest.substr(0, rest.find('\0')));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const size_t count = input.byte() % 9;
  std::vector<std::unique_ptr<unsigned char[]>> storage;
  std::vector<TorviskResource> entries(count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t type = input.byte();
    entries[i].type = type < 192 ? RT_STRING : type;
    entries[i].id = input.byte() % 8;
    size_t length = input.byte() << 8 | input.byte();
    if (length > input.left()) length = input.left();
    std::string_view bytes = input.part(length);
    storage.emplace_back(new unsigned char[bytes.size()]);
    std::memcpy(storage.back().get(), bytes.data(), bytes.size());
    entries[i].bytes = storage.back().get();
    entries[i].size = static_cast<uint32_t>(bytes.size());
  }
  const TorviskResourceTable table{kTorviskResourceMagic, static_cast<uint32_t>(count),
                                   entries.data()};

  for (uint32_t id = 0; id < 8; ++id) {
    const void* bytes = nullptr;
    uint32_t bundleSize = 0;
    uint32_t rc = FindResource(&table, RT_STRING, id, &bytes, &bundleSize);
    size_t first = 0;
    while (first < count && !(entries[first].type == RT_STRING && entries[first].id == id)) ++first;
    if (first == count) {
      FUZZ_CHECK(rc == ERROR_INVALID_PARAMETER);
      continue;
    }
    FUZZ_CHECK(rc == NO_ERROR && bytes == entries[first].bytes &&
               bundleSize == entries[first].size);

    std::string_view bundle(static_cast<const char*>(bytes), bundleSize);
    for (uint32_t entry = 0; entry < 16; ++entry) {
      // Buffers of every size from one byte, as callers cut long texts.
      uint32_t room = 1 + (id * 16 + entry) % 300;
      std::unique_ptr<char[]> buffer(new char[room]);
      uint32_t used = room;
      rc = torvisk::ReadBundleString(static_cast<const unsigned char*>(bytes), bundleSize, entry,
                                     buffer.get(), &used);
      std::string expected;
      if (!WalkBundle(bundle, entry, &expected)) {
        FUZZ_CHECK(rc == ERROR_INVALID_DATA);
        continue;
      }
      expected.resize(std::min<size_t>(expected.size(), room - 1));
      FUZZ_CHECK(rc == NO_ERROR);
      FUZZ_CHECK(used == expected.size() + 1 && buffer[expected.size()] == '\0');
      FUZZ_CHECK(std::string_view(buffer.get(), expected.size()) == expected);
    }
  }
  const void* none = nullptr;
  FUZZ_CHECK(FindResource(nullptr, RT_STRING, 1, &none, nullptr) == ERROR_INVALID_PARAMETER);
  return 0;
}
