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

// The package's own catalogue, linked into the module.
extern "C" const TorviskResourceTable torvisk_builtin_resource_table;
