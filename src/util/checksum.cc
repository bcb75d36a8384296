// SPDX-License-Identifier: MIT
#include "util/checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvisk {

// Fixed-length runs of 256 bytes into a 16-bit partial sum (256 * 255
// cannot overflow it): a loop the compiler turns into widening vector adds.
uint32_t AddBytesPortable(uint32_t sum, const unsigned char* data, size_t size) {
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

uint32_t AddBytes(uint32_t sum, const unsigned char* data, size_t size) {
#if defined(__SSE2__)
  // psadbw against zero sums 8 bytes into each 64-bit lane; lanes that
  // size cannot overflow, and their low 32 bits are the sum modulo 2^32.
  constexpr size_t kStep = 64;
  if (size >= kStep) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    const unsigned char* p = data;
    const unsigned char* end = data + size - size % kStep;
    for (; p != end; p += kStep) {
      a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
      a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero));
      a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), zero));
      a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), zero));
    }
    __m128i all = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    all = _mm_add_epi64(all, _mm_unpackhi_epi64(all, all));
    sum += static_cast<uint32_t>(_mm_cvtsi128_si32(all));
    size_t done = static_cast<size_t>(end - data);
    data += done;
    size -= done;
  }
  for (size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
#else
  return AddBytesPortable(sum, data, size);
#endif
}

}  // namespace torvisk
