// SPDX-License-Identifier: MIT
// How a module carries its resources: one data symbol that lists them.
// The catalogue compiler (tools/msgc.cc) generates the table; the package
// module keeps its own hidden, language modules export theirs.
#pragma once

#include <cstdint>

extern "C" {

struct TorviskResource {
  uint32_t type;  // RT_STRING for string bundles
  uint32_t id;    // bundle number
  const unsigned char* bytes;
  uint32_t size;
};

struct TorviskResourceTable {
  uint32_t magic;  // kTorviskResourceMagic
  uint32_t count;
  const TorviskResource* entries;
};

}  // extern "C"

constexpr uint32_t kTorviskResourceMagic = 0x54565253;  // "TVRS"
constexpr const char* kTorviskResourceSymbol = "torvisk_resource_table";

// The first entry of the table with that type and id: its bytes and size.
// ERROR_INVALID_PARAMETER, the original's answer, when there is none.
uint32_t FindResource(const TorviskResourceTable* table, uint32_t type, uint32_t id,
                      const void** bytes, uint32_t* size);

// The package's own catalogue, linked into the module.
extern "C" const TorviskResourceTable torvisk_builtin_resource_table;
