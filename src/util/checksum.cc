#include "util/checksum.h"

namespace torvisk {

uint32_t AddBytes(uint32_t sum, const unsigned char* data, size_t size) {
  // Fixed-length runs of 256 bytes into a 16-bit partial sum (256 * 255
  // cannot overflow it): a loop the compiler turns into widening vector adds.
  constexpr size_t kRun = 256;
  size_t i = 0;
  for (; i + kRun <= size; i += kRun) {
    uint16_t part = 0;
    for (size_t k = 0; k < kRun; ++k) part = static_cast<uint16_t>(part + data[i + k]);
    sum += part;
  }
  for (; i < size; ++i) sum += data[i];
  return sum;
}

}  // namespace torvisk
