#include "util/checksum.h"

namespace torvisk {

uint32_t AddBytes(uint32_t sum, const unsigned char* data, size_t size) {
  // Fixed-width steps into 32-bit lanes, which the compiler turns into
  // vector adds. The lanes wrap like the sum does, so their total is exact
  // modulo 2^32.
  constexpr size_t kLanes = 32;
  uint32_t lane[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= size; i += kLanes)
    for (size_t k = 0; k < kLanes; ++k) lane[k] += data[i + k];
  for (size_t k = 0; k < kLanes; ++k) sum += lane[k];
  for (; i < size; ++i) sum += data[i];
  return sum;
}

}  // namespace torvisk
