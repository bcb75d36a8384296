// SPDX-License-Identifier: MIT
// The catalogue source format that msgc compiles, and the string bundles
// it becomes. Kept apart from msgc's file handling so that the parser can
// be driven from memory.
//
// Source format, one entry per line:
//   # a comment
//   codepage 850
//   10 SEM0010E: Bad handle %2 passed in to %1.
// The text is the rest of the line after the id and one blank, taken
// byte for byte. String N goes into bundle N / 16 + 1 at entry N % 16; a
// bundle is a little-endian code page word followed by 16 entries, each a
// length byte (counting the trailing NUL) and the bytes. Only bundles that
// hold at least one string are emitted; missing entries are empty (length
// 1). An even id whose text exceeds 254 bytes continues in the odd id after
// it, which must then not be given.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace msgc {

// Bundle number to bundle bytes, in ascending order.
using Bundles = std::map<unsigned, std::vector<unsigned char>>;

struct SourceError {
  int line = 0;  // 1-based line of the source
  std::string what;
};

// Reads the whole source and builds its bundles. False, with *error set,
// for the first line that is not of the format.
bool CompileCatalogue(std::istream& in, Bundles* bundles, SourceError* error);

}  // namespace msgc
