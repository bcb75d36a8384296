// SPDX-License-Identifier: MIT
// The checksum of a file's bytes, read in binary or in text mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvisk {

enum class ReadMode { kBinary, kText };

// Bytes read from the file per call: small enough that a block and its
// text-mode copy stay in a core's own cache between the read and the sum.
constexpr size_t kChecksumBlockSize = size_t{256} << 10;

// Which step of reading a file failed.
enum class FileStage { kNone, kOpen, kRead };

// Adds the file's bytes, as the read mode delivers them, to `start` and
// stores the sum (unmasked). Returns 0, or the code of the failed open or
// read, with *failed (when given) telling which; a read error ends
// the reading and leaves *sum at `start`. The file is closed before the
// return on every path.
uint32_t ChecksumOfFile(const char* path, ReadMode mode, uint32_t start, uint32_t* sum,
                        FileStage* failed = nullptr);

}  // namespace torvisk
